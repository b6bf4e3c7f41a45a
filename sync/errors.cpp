#include "sync/errors.h"

namespace davsync {

TResult Failure(ErrorKind kind, const QString& message) {
    TResult r;
    r.Error = kind;
    r.Message = message;
    r.Finished = QDateTime::currentDateTimeUtc();
    return r;
}

TResult NotConfigured() {
    return Failure(ErrorKind::NotConfigured,
                   QStringLiteral("A sincronização não está configurada."));
}

QString UnsafeAddressReason(const QUrl& url) {
    QString why;
    return TDav::SafeToSend(url, &why) ? QString() : why;
}

TResult FailureOf(const TReply& reply) {
    if (!reply.Refusal.isEmpty()) return Failure(reply.RefusalKind, reply.Refusal);
    if (reply.TlsUntrusted) {
        TResult r = Failure(ErrorKind::TlsUntrusted,
                            QStringLiteral("O certificado do servidor não é confiável "
                                           "(impressão digital SHA-256: %1).")
                                .arg(QString::fromLatin1(reply.Fingerprint)));
        r.CertificateSha256 = reply.Fingerprint;
        r.CertificateSubject = reply.Subject;
        return r;
    }
    if (reply.Status == 401)
        return Failure(ErrorKind::Auth,
                       QStringLiteral("Usuário ou senha incorretos. (Com a verificação em duas "
                                      "etapas, use uma senha de aplicativo.)"));
    if (reply.Status == 403)
        return Failure(ErrorKind::Auth,
                       QStringLiteral("O servidor recusou o acesso a este calendário."));
    if (reply.Insecure) return Failure(ErrorKind::Insecure, reply.NetworkError);
    if (reply.NetworkFailed || reply.Status == 0)
        return Failure(
            ErrorKind::Network,
            reply.TimedOut
                ? QStringLiteral("O servidor não respondeu a tempo.")
                : QStringLiteral("O servidor não respondeu (%1).").arg(reply.NetworkError));
    return Failure(ErrorKind::Server,
                   QStringLiteral("O servidor respondeu com um erro (HTTP %1).").arg(reply.Status));
}

} // namespace davsync
