#pragma once
// The Portuguese messages of failed requests.
#include "sync/dav.h"

namespace davsync {

TResult Failure(ErrorKind kind, const QString& message);
// The failure a reply stands for: 401/403, TLS, no answer, a server error.
TResult FailureOf(const TReply& reply);
// Saves the result as the last one (beside the configuration).
void SaveLastResult(const TResult& result);
// How the user knows a server item that could not be read: its SUMMARY, else the last segment
// of its path.
QString UnreadableName(const QByteArray& path, const QByteArray& ics);
// "3 itens do servidor não puderam ser lidos …: a, b, c." naming the first few.
QString UnreadableMessage(const QStringList& names);

} // namespace davsync
