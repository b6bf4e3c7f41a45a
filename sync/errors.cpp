#include "sync/errors.h"

#include "sync/address.h"

#include <QNetworkReply>

namespace davsync {
namespace {

// What happened and what to do, in Portuguese: Qt's and the TLS library's texts are English
// and name routines a user can do nothing with.
QString NoAnswer(const TReply& reply) {
    const QString host = reply.Url.host();
    const QString where =
        reply.Url.port() > 0 ? QStringLiteral("%1:%2").arg(host).arg(reply.Url.port()) : host;
    switch (QNetworkReply::NetworkError(reply.NetworkCode)) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("O servidor não respondeu: nada atende em %1. Confira o endereço e "
                              "a porta, e se o servidor está ligado.")
            .arg(where);
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("O servidor %1 não foi encontrado: confira o endereço e a conexão "
                              "com a internet.")
            .arg(host);
    case QNetworkReply::SslHandshakeFailedError:
        return IsLoopbackHost(host)
                   ? QStringLiteral("O servidor em %1 não aceitou uma conexão segura (https). "
                                    "Se ele usa http, digite o endereço começando com "
                                    "http://.")
                         .arg(where)
                   : QStringLiteral("O servidor em %1 não aceitou uma conexão segura (https): "
                                    "confira o endereço e a porta com quem cuida do "
                                    "servidor.")
                         .arg(where);
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("O servidor não respondeu: %1 encerrou a conexão. Confira o "
                              "endereço e a porta, ou tente de novo mais tarde.")
            .arg(where);
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("O proxy desta rede não deixou chegar ao servidor: confira a "
                              "configuração de proxy do sistema.");
    default:
        return QStringLiteral("O servidor não respondeu em %1: confira o endereço e a conexão "
                              "com a internet, ou tente de novo mais tarde.")
            .arg(where);
    }
}

} // namespace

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
                       QStringLiteral("O servidor recusou o acesso a este calendário: confira se o "
                                      "usuário tem acesso a ele, ou escolha outro."));
    if (reply.Insecure) return Failure(ErrorKind::Insecure, reply.NetworkError);
    if (reply.NetworkFailed || reply.Status == 0)
        return Failure(ErrorKind::Network,
                       reply.TimedOut
                           ? QStringLiteral("O servidor não respondeu a tempo: confira a conexão "
                                            "com a internet, ou tente de novo mais tarde.")
                           : NoAnswer(reply));
    return Failure(ErrorKind::Server,
                   QStringLiteral("O servidor respondeu com um erro (HTTP %1): tente de novo mais "
                                  "tarde e, se o erro continuar, confira o endereço com quem "
                                  "cuida do servidor.")
                       .arg(reply.Status));
}

} // namespace davsync
