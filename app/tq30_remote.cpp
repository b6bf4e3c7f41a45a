/*
 * Both ends of the "show the main window" request, plus the server that takes every other command.
 * In the running copy, StartCommandServer parks a listening server in the static slot behind
 * server(), and its requests reach handle, which answers the show verb itself and passes the rest
 * to cmd::RunRequest. A second launch calls AskRunningCopyToShow, which sends that same verb to
 * the announced socket and then, if nobody serves there, to the one of its own store.
 */
#include "app/tq30_remote.h"

#include "app/tq30_main.h"
#include "cmd/tq30_cmd.h"
#include "platform/instance_lock.h"
#include "platform/localsocket.h"
#include "platform/paths.h"
#include "remote/tq30_remote.h"
#include "store/tq30_data.h"

#include <QFileInfo>

#include <cstdio>

#include <memory>

namespace {

const QByteArray ShowVerb = "exibir";
constexpr int ShowTimeoutMs = 5000;

std::unique_ptr<remote::TCommandServer>& server() {
    static std::unique_ptr<remote::TCommandServer> s;
    return s;
}

remote::TAnswer handle(const remote::Fields& request, const remote::Progress& progress) {
    if (request.value(0) == ShowVerb) {
        if (request.size() != 1) return {cmd::ExitRefused, "Pedido desconhecido."};
        if (formTQ30) formTQ30->pmJanelaClick();
        return {cmd::ExitOk, {}};
    }
    return cmd::RunRequest(request, progress);
}

// Where the holder of the per-user lock takes requests: only a socket in the private runtime
// folder is believed.
QString announcedSocket() {
    const QString path = QString::fromUtf8(platform::FileLock::ReadNote(
        platform::NamedMutex::LockFileFor(platform::InstanceMutexName)));
    const QString dir = platform::PrivateRuntimeDir();
    // absolutePath is the parent folder, so a socket in a subfolder is turned down too. Refusing
    // "/." keeps out "..", which could make the text and the real folder differ.
    if (dir.isEmpty() || path.contains(QLatin1String("/.")) ||
        QFileInfo(path).absolutePath() != dir)
        return {};
    return path;
}

} // namespace

QString StartCommandServer() {
    auto s = std::make_unique<remote::TCommandServer>(handle);
    const QString path = platform::CommandSocketPath(QFileInfo(IdxPath).absolutePath());
    // The path comes from IdxPath, so that must be set before. On failure the slot keeps what it
    // held.
    if (!s->Listen(path)) return {};
    server() = std::move(s);
    return path;
}

void StopCommandServer() {
    server().reset();
}

void AskRunningCopyToShow(const QStringList& arguments) {
    if (arguments.size() == 1 && arguments.first().toUpper() == QLatin1String("MINIMIZE")) return;
    // True once a copy was reached, or refused (another user's socket: said on the terminal).
    auto ask = [](const QString& socket) {
        remote::TAnswer answer;
        const remote::Sent sent = remote::SendRequest(socket, {ShowVerb}, answer, ShowTimeoutMs);
        if (sent == remote::Sent::Failed)
            std::fprintf(stderr, "tq30: %s\n", answer.Text.constData());
        return sent != remote::Sent::NoServer;
    };
    const QString announced = announcedSocket();
    if (!announced.isEmpty() && ask(announced)) return;
    const QString own = platform::CommandSocketPath(platform::FindDataFolders().storeDir);
    // An equal path has just answered NoServer, so asking again would gain nothing.
    if (own != announced) ask(own);
}
