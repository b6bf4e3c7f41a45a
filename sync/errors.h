#pragma once
// The Portuguese messages of failed requests.
#include "sync/dav.h"

namespace davsync {

TResult Failure(ErrorKind kind, const QString& message);
// The failure a reply stands for: 401/403, TLS, no answer, a server error.
TResult FailureOf(const TReply& reply);
// Saves the result as the last one (beside the configuration).
void SaveLastResult(const TResult& result);

} // namespace davsync
