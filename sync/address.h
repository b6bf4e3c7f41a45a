#pragma once
// The server address as the user typed it in the sync window: completed where that is sound,
// otherwise refused with what to type. Never rewritten into another address.
#include <QString>
#include <QUrl>

namespace davsync {

struct TAddress {
    QUrl Url;        // valid when the address can be used
    QString Problem; // Portuguese, saying what to type; empty when Url is valid
};

// A missing scheme becomes https, or http for this computer (localhost, 127.0.0.0/8, ::1):
// a server of one's own on loopback rarely has a certificate. Only http and https are taken,
// and a typo in the scheme ("htp:/", "https:/") is pointed out, not guessed at.
TAddress CompleteAddress(const QString& typed);

// Whether host names this computer.
bool IsLoopbackHost(const QString& host);

} // namespace davsync
