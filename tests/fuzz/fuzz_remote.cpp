// Any bytes as a request on the command socket: refused, incomplete, or exactly one frame that
// encodes back to the same bytes.
#include "remote/tq30_remote.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray in(reinterpret_cast<const char*>(data), qsizetype(size));
    remote::Fields fields;
    QString why;
    switch (remote::DecodeFrame(in, remote::RequestTag, fields, &why)) {
    case remote::Decoded::Complete:
        if (fields.isEmpty() || fields.size() > remote::MaxFields) __builtin_trap();
        if (remote::EncodeFrame(remote::RequestTag, fields) != in) __builtin_trap();
        break;
    case remote::Decoded::Refused:
        if (why.isEmpty()) __builtin_trap();
        break;
    case remote::Decoded::NeedMore:
        if (in.size() >= remote::HeaderBytes + remote::MaxBodyBytes) __builtin_trap();
        break;
    }
    return 0;
}
