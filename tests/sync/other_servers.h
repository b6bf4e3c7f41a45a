#pragma once
// The servers the fixture starts beside Radicale and Xandikos, each in a file of its own
// (server_cyrus.cpp, server_sabre.cpp, server_sogo.cpp): everything it needs (databases,
// daemons) started on loopback with its data in the fixture's folder, and stopped by PID.
#include <QByteArray>
#include <QProcess>
#include <QString>

#include <memory>

namespace synctest {

class OtherServer {
public:
    virtual ~OtherServer() = default;
    // Starts what the server needs (the first start also sets it up and makes the user) and
    // waits until the user's calendar home answers; false when it can't.
    virtual bool start() = 0;
    // Every process it started, by PID (also after a failed start); storage kept for start().
    virtual void stop() = 0;
    virtual bool running() const = 0;
    // The user's calendar home, where calendars are made: a path ending in '/'.
    virtual QString home() const = 0;
    // The address a user would type to find the calendars (a root, a principal, a home).
    virtual QString discoveryPath() const { return home(); }
    // The server asks for Digest, not Basic.
    virtual bool digest() const { return false; }
};

// dir: a folder of the fixture's own, empty at the first start; port: free, on 127.0.0.1.
std::unique_ptr<OtherServer> MakeCyrus(const QString& dir, int port, const QString& user,
                                       const QString& password);
std::unique_ptr<OtherServer> MakeSabre(const QString& dir, int port, const QString& user,
                                       const QString& password);
std::unique_ptr<OtherServer> MakeSogo(const QString& dir, int port, const QString& user,
                                      const QString& password);

// What the servers' files share (other_servers.cpp).
// A PROPFIND of `path` on 127.0.0.1:port with Depth `depth` as `user`, Basic or (digest) answered
// on the server's challenge: its status, 0 without an answer; what it said in *body if given.
int Propfind(int port, const QString& path, const QString& user, const QString& password,
             bool digest, const QByteArray& depth = "0", QByteArray* body = nullptr);
// `signal` to p's process, then its end awaited (SIGKILL after 10 s); p reset.
void EndProcess(std::unique_ptr<QProcess>& p, int signal);

} // namespace synctest
