/*
 * Turns the outcome of a sync request into a TResult carrying an error kind and a Portuguese text
 * for the user. FailureOf tests a reply's fields in a fixed order, since one reply can match
 * several tests, and hands silent or failed connections to TimedOut or NoAnswer for the wording.
 * Failure then stamps the result with the time. Separately, UnreadableName makes a short label for
 * a calendar item, and UnreadableMessage joins such labels into one sentence. The functions share
 * no state, so they may be called in any order.
 */
#include "sync/errors.h"

#include "sync/address.h"

#include <QNetworkReply>

namespace davsync {
namespace {

// What happened and what to do, in Portuguese: Qt's and the TLS library's texts are English
// and name routines a user can do nothing with.
QString NoAnswer(const TReply& reply) {
    const QString host = reply.Url.host();
    // QUrl::port() gives -1 when the address names no port, so the text then shows the host alone
    // instead of a meaningless number.
    const QString where =
        reply.Url.port() > 0 ? QStringLiteral("%1:%2").arg(host).arg(reply.Url.port()) : host;
    // Codes without a case of their own land in default, so a new code still yields a usable
    // sentence. Timeouts that the reply flags itself do not come here: FailureOf sends them to
    // TimedOut.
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
    // The proxy codes share one text that leaves out the server's name, because the request failed
    // before reaching it.
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("O proxy desta rede não deixou chegar ao servidor: confira a "
                              "configuração de proxy do sistema.");
    default:
        // On this computer no internet lies between us and the server.
        return IsLoopbackHost(host)
                   ? QStringLiteral("O servidor não respondeu em %1: confira se ele está ligado "
                                    "e a porta, ou tente de novo mais tarde.")
                         .arg(where)
                   : QStringLiteral("O servidor não respondeu em %1: confira o endereço e a "
                                    "conexão com a internet, ou tente de novo mais tarde.")
                         .arg(where);
    }
}

// Rounds up, so a wait is never understated: 1500 ms gives 2 segundos and 120001 ms gives 3
// minutos. Zero or less still reads as 1 segundo. Minutes start at 120000 ms, which is already 2,
// so they need no singular form.
QString duration(qint64 ms) {
    if (ms < 120000) {
        const qint64 s = std::max<qint64>(1, (ms + 999) / 1000);
        return s == 1 ? QStringLiteral("1 segundo") : QStringLiteral("%1 segundos").arg(s);
    }
    return QStringLiteral("%1 minutos").arg((ms + 59999) / 60000);
}

// A server that went silent (or trickled) too long, named with where the request stood: it did
// not take the request, took it and never answered, or stopped in the middle of its answer.
QString TimedOut(const TReply& reply) {
    const QString where = ServerName(reply.Url);
    // Tested before the stall length, because a trickling server was still sending and the texts
    // about silence would not fit it.
    if (reply.Trickled)
        return QStringLiteral("O servidor não respondeu a tempo: %1 enviava a resposta devagar "
                              "demais, e a sincronização parou. Tente de novo mais tarde.")
            .arg(where);
    // Without a measured silence there is no duration to quote, so the phase is not consulted
    // either.
    if (reply.StalledMs <= 0)
        return QStringLiteral("O servidor não respondeu a tempo (%1): tente de novo mais tarde.")
            .arg(where);
    switch (reply.StalledIn) {
    case TPhase::Sending:
        // The two-argument arg() fills both places in one pass, so a percent sign inside the
        // server's name is not taken for a placeholder.
        return QStringLiteral("O servidor não respondeu a tempo: %1 ficou %2 sem receber o "
                              "pedido. Confira se ele está ligado, ou tente de novo mais tarde.")
            .arg(where, duration(reply.StalledMs));
    case TPhase::Waiting:
        return QStringLiteral("O servidor não respondeu a tempo: %1 recebeu o pedido e ficou %2 "
                              "sem responder. Tente de novo mais tarde e, se continuar, fale com "
                              "quem cuida do servidor.")
            .arg(where, duration(reply.StalledMs));
    // Leaves the switch for the return below it, which also catches a phase value outside the
    // listed ones.
    case TPhase::Receiving:
        break;
    }
    return QStringLiteral("O servidor não respondeu a tempo: %1 parou no meio da resposta por "
                          "%2. Tente de novo mais tarde.")
        .arg(where, duration(reply.StalledMs));
}

} // namespace

// Prefers the item's own title, in quotation marks, and falls back to the last part of its path.
// The result can be empty when neither gives any text.
QString UnreadableName(const QByteArray& path, const QByteArray& ics) {
    constexpr int MaxName = 40;
    // Unfolded (RFC 5545 3.1), the first SUMMARY's value, unescaped.
    QByteArray text = ics;
    // Must run before the split below, or a folded title would be cut at its first line. Both CRLF
    // and bare LF line ends are handled.
    text.replace("\r\n ", "").replace("\r\n\t", "").replace("\n ", "").replace("\n\t", "");
    QString name;
    for (const QByteArray& line : text.split('\n')) {
        // The size test guards line[7]. That character must end the property name, so a longer
        // name that merely begins with SUMMARY is skipped, while SUMMARY;LANGUAGE=pt:Aula passes
        // and yields Aula.
        if (!line.toUpper().startsWith("SUMMARY") || line.size() < 8 ||
            (line[7] != ':' && line[7] != ';'))
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon < 0) continue;
        name = QString::fromUtf8(line.mid(colon + 1).trimmed())
                   .replace(QStringLiteral("\\n"), QStringLiteral(" "))
                   .replace(QStringLiteral("\\N"), QStringLiteral(" "))
                   .replace(QStringLiteral("\\,"), QStringLiteral(","))
                   .replace(QStringLiteral("\\;"), QStringLiteral(";"))
                   .replace(QStringLiteral("\\\\"), QStringLiteral("\\"))
                   .simplified();
        // Stops at the first title even if it is empty; the path then supplies the name.
        break;
    }
    if (name.isEmpty()) {
        QByteArray last = path;
        // A trailing slash would leave an empty last segment: /cal/a%20b.ics/ becomes a b.ics.
        while (last.endsWith('/'))
            last.chop(1);
        name =
            QString::fromUtf8(QByteArray::fromPercentEncoding(last.mid(last.lastIndexOf('/') + 1)));
    } else {
        name = QStringLiteral("\u201C%1\u201D").arg(name);
    }
    // The limit counts UTF-16 units and includes the quotation marks: 41 units become 39 plus the
    // ellipsis, 40 in all.
    if (name.size() > MaxName) name = name.left(MaxName - 1) + QChar(0x2026);
    return name;
}

// Names at most three items and counts the rest, so five names end in "e mais 2". No names gives
// an empty string, meaning there is nothing to report.
QString UnreadableMessage(const QStringList& names) {
    constexpr int Named = 3;
    if (names.isEmpty()) return {};
    QString list = names.mid(0, Named).join(QStringLiteral(", "));
    if (names.size() > Named) list += QStringLiteral(" e mais %1").arg(names.size() - Named);
    // The list is inserted last, after the count, so a percent sign in an item's name is not read
    // as a placeholder.
    return (names.size() == 1
                ? QStringLiteral("1 item do servidor não pôde ser lido e ficou como estava: %1.")
                : QStringLiteral("%1 itens do servidor não puderam ser lidos e ficaram como "
                                 "estavam: %2.")
                      .arg(names.size()))
        .arg(list);
}

// Leaves the certificate fields at their defaults; FailureOf fills them in for an untrusted
// certificate.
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

// An empty string means TDav::SafeToSend accepted the address; otherwise the text is the reason it
// gave.
QString UnsafeAddressReason(const QUrl& url) {
    QString why;
    return TDav::SafeToSend(url, &why) ? QString() : why;
}

// Call it only for a reply already known to have failed: it has no success branch, so a status of
// 200 would come out as a server error.
TResult FailureOf(const TReply& reply) {
    if (!reply.Refusal.isEmpty()) return Failure(reply.RefusalKind, reply.Refusal);
    // Comes before the status tests, since a connection given up during the handshake has no HTTP
    // status and would otherwise be reported as a network failure.
    if (reply.TlsUntrusted) {
        // Another certificate than the one trusted, that does not verify either: someone may
        // be in the middle of the connection, which a bare "not trusted" would hide.
        TResult r = Failure(
            ErrorKind::TlsUntrusted,
            reply.AcceptedFingerprint.isEmpty()
                ? QStringLiteral("O certificado do servidor não é confiável "
                                 "(impressão digital SHA-256: %1).")
                      .arg(QString::fromLatin1(reply.Fingerprint))
                : QStringLiteral(
                      "O certificado do servidor mudou desde que foi aceito, e o novo não é "
                      "confiável: pode ser alguém interceptando a conexão. Confirme com quem "
                      "cuida do servidor antes de confiar nele (impressão digital SHA-256 "
                      "aceita: %1; apresentada agora: %2).")
                      .arg(QString::fromLatin1(reply.AcceptedFingerprint),
                           QString::fromLatin1(reply.Fingerprint)));
        // The fingerprint and subject also travel as data, so a caller can use them without
        // parsing the message.
        r.CertificateSha256 = reply.Fingerprint;
        r.CertificateSubject = reply.Subject;
        return r;
    }
    // 401 and 403 are answered ahead of NetworkFailed, so a reply that carries both is reported as
    // an access problem, not a connection one.
    if (reply.Status == 401)
        return Failure(ErrorKind::Auth,
                       QStringLiteral("Usuário ou senha incorretos. (Com a verificação em duas "
                                      "etapas, use uma senha de aplicativo.)"));
    if (reply.Status == 403)
        return Failure(ErrorKind::Auth,
                       QStringLiteral("O servidor recusou o acesso a este calendário: confira se o "
                                      "usuário tem acesso a ele, ou escolha outro."));
    // Here the reply's own NetworkError text is shown unchanged.
    if (reply.Insecure) return Failure(ErrorKind::Insecure, reply.NetworkError);
    if (reply.NetworkFailed || reply.Status == 0)
        return Failure(ErrorKind::Network, reply.TimedOut ? TimedOut(reply) : NoAnswer(reply));
    return Failure(ErrorKind::Server,
                   QStringLiteral("O servidor respondeu com um erro (HTTP %1): tente de novo mais "
                                  "tarde e, se o erro continuar, confira o endereço com quem "
                                  "cuida do servidor.")
                       .arg(reply.Status));
}

} // namespace davsync
