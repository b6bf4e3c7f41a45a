/*
 * Gives the servers' files a PROPFIND and a way to end a process, both of which wait until they
 * are done.
 */
#include "tests/sync/other_servers.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <csignal>

namespace synctest {

int Propfind(int port, const QString& path, const QString& user, const QString& password,
             bool digest, const QByteArray& depth, QByteArray* body) {
    QNetworkAccessManager manager;
    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    // For Digest no credentials go out at first: the manager asks for them when the server's
    // challenge comes.
    if (digest)
        QObject::connect(&manager, &QNetworkAccessManager::authenticationRequired,
                         [&](QNetworkReply*, QAuthenticator* a) {
                             a->setUser(user);
                             a->setPassword(password);
                         });
    else
        req.setRawHeader("Authorization",
                         "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
    req.setRawHeader("Depth", depth);
    req.setTransferTimeout(5000);
    QNetworkReply* reply = manager.sendCustomRequest(req, "PROPFIND");
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A timeout also emits finished, so the transfer timeout bounds this loop; without an HTTP
    // answer the attribute is missing and toInt() gives 0.
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (body) *body = reply->readAll();
    delete reply;
    return status;
}

void EndProcess(std::unique_ptr<QProcess>& p, int signal) {
    if (!p) return;
    // processId() is 0 once the process has ended, and kill() with 0 would signal the test's own
    // process group.
    if (p->state() != QProcess::NotRunning) {
        ::kill(pid_t(p->processId()), signal);
        if (!p->waitForFinished(10000)) {
            ::kill(pid_t(p->processId()), SIGKILL);
            p->waitForFinished(5000);
        }
    }
    p.reset();
}

} // namespace synctest
