#include "tests/sync/other_servers.h"

namespace synctest {

std::unique_ptr<OtherServer> MakeSabre(const QString&, int, const QString&, const QString&) {
    return nullptr; // not written yet
}

} // namespace synctest
