#include "app/tq30_remote.h"

#include "app/tq30_main.h"
#include "cmd/tq30_cmd.h"
#include "remote/tq30_remote.h"

#include <memory>

namespace {

const QByteArray ShowVerb = "exibir";
constexpr int ShowTimeoutMs = 5000;

std::unique_ptr<remote::TCommandServer>& server() {
    static std::unique_ptr<remote::TCommandServer> s;
    return s;
}

remote::TAnswer handle(const remote::Fields& request) {
    if (request.value(0) == ShowVerb) {
        if (request.size() != 1) return {cmd::ExitRefused, "Pedido desconhecido."};
        if (formTQ30) formTQ30->pmJanelaClick();
        return {cmd::ExitOk, {}};
    }
    return cmd::RunRequest(request);
}

} // namespace

void StartCommandServer() {
    auto s = std::make_unique<remote::TCommandServer>(handle);
    if (s->Listen()) server() = std::move(s);
}

void StopCommandServer() {
    server().reset();
}

void AskRunningCopyToShow(const QStringList& arguments) {
    if (arguments.size() == 1 && arguments.first().toUpper() == QLatin1String("MINIMIZE")) return;
    remote::TAnswer answer;
    remote::SendRequest({ShowVerb}, answer, ShowTimeoutMs);
}
