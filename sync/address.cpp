/*
 * Turns typed text into either a usable QUrl or a Portuguese refusal. CompleteAddress trims the
 * text, settles the scheme with a regular expression, then lets a strict QUrl parse judge the
 * result; a step that fails leaves at once through refuse. IsLoopbackHost decides between http and
 * https when no scheme was typed. No host name is looked up on the network.
 */
#include "sync/address.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace davsync {
namespace {

const QString Example = QStringLiteral("https://servidor.exemplo/dav/");

TAddress refuse(const QString& problem) {
    return {QUrl(), problem};
}

} // namespace

// Apart from the name localhost, only a literal IP address can match, so another name that
// resolves to loopback gives false.
bool IsLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

TAddress CompleteAddress(const QString& typed) {
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return refuse(
            QStringLiteral("Digite o endereço do servidor, por exemplo %1.").arg(Example));
    if (text.contains(QLatin1Char(' ')))
        return refuse(QStringLiteral("O endereço não pode ter espaços. Digite-o como o "
                                     "servidor o informa, por exemplo %1.")
                          .arg(Example));

    // "nome:" at the start: a scheme, unless what follows is a port ("servidor:8443/dav").
    static const QRegularExpression schemeLike(
        QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(?!\\d+(/|$))"));
    const QRegularExpressionMatch m = schemeLike.match(text);
    QString address = text;
    if (m.hasMatch()) {
        const QString scheme = m.captured(1).toLower();
        const bool known = scheme == QLatin1String("https") || scheme == QLatin1String("http");
        // Tested before the scheme's name, so that "htp:/x" is reported as a typing error. For
        // "https:/srv" the loop below takes in the single slash and the message quotes "https:/".
        if (!text.mid(m.capturedEnd()).startsWith(QLatin1String("//"))) {
            qsizetype end = m.capturedEnd(); // the scheme, its colon and any slashes
            while (end < text.size() && text[end] == QLatin1Char('/'))
                ++end;
            return refuse(QStringLiteral("O começo do endereço (\"%1\") parece ter um erro de "
                                         "digitação: escreva https:// com duas barras, por "
                                         "exemplo %2.")
                              .arg(text.left(end), Example));
        }
        if (!known)
            return refuse(QStringLiteral("Endereços que começam com \"%1://\" não servem para "
                                         "a sincronização: digite um endereço que comece com "
                                         "https://, por exemplo %2.")
                              .arg(m.captured(1), Example));
    } else {
        // No scheme: https, unless the server is this computer.
        const QUrl probe(QStringLiteral("http://") + text, QUrl::StrictMode);
        // The probe strips port and path before the host is judged: "localhost:8080/dav" gives
        // localhost, hence http. Text it can't parse gets https and is judged below.
        address.prepend(probe.isValid() && IsLoopbackHost(probe.host())
                            ? QStringLiteral("http://")
                            : QStringLiteral("https://"));
    }
    // Strict mode reports bad characters instead of repairing them. The host is checked separately
    // because a URL can be valid without one.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return refuse(QStringLiteral("O endereço \"%1\" não está completo ou tem caracteres "
                                     "inválidos. Digite-o como o servidor o informa, por "
                                     "exemplo %2.")
                          .arg(text, Example));
    return {url, QString()};
}

} // namespace davsync
