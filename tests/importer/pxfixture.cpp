#include "tests/importer/pxfixture.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>

namespace pxfixture {

QList<Field> LembretesFields(int memoSize) {
    return {{"data", 'D', 4}, {"hora", 'T', 4}, {"lembrete", 'M', memoSize}, {"repeticao", 'S', 2}};
}

int Days(int year, int month, int day) {
    return static_cast<int>(QDate(1, 1, 1).daysTo(QDate(year, month, day))) + 1;
}
int Ms(int hour, int minute, int second) {
    return ((hour * 60 + minute) * 60 + second) * 1000;
}
double DateTimeOf(int year, int month, int day, int hour, int minute) {
    return static_cast<double>(QDate(1899, 12, 30).daysTo(QDate(year, month, day))) +
           Ms(hour, minute) / 86400000.0;
}

QString Hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

Table::Table(const QString& dbPath, QList<Field> fields, int codePage)
    : dbPath_(dbPath), fields_(std::move(fields)), codePage_(codePage) {}

QString Table::mbPath() const {
    QString p = dbPath_;
    p.chop(QFileInfo(p).suffix().size());
    return p + QStringLiteral("mb");
}

void Table::add(const QStringList& values) {
    records_ << values.join(QLatin1Char('\t'));
}

void Table::addLembrete(int days, int ms, const QByteArray& text, int repeticao) {
    add({QString::number(days), QString::number(ms), text.isEmpty() ? Null() : Hex(text),
         QString::number(repeticao)});
}

bool Table::write() {
    QString script = QStringLiteral("create %1 %2 %3\n").arg(dbPath_, mbPath()).arg(codePage_);
    for (const Field& f : fields_)
        script += QStringLiteral("field %1 %2 %3\n")
                      .arg(QString::fromLatin1(f.name), QString(QLatin1Char(f.type)))
                      .arg(f.size);
    for (const QString& r : records_)
        script += QStringLiteral("record ") + r + QLatin1Char('\n');
    QFile::remove(dbPath_);
    QFile::remove(mbPath());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0")); // pxlib's leaks
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PX_FIXTURE_EXE), {});
    if (!p.waitForStarted()) return false;
    p.write(script.toUtf8());
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) return false;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s", p.readAllStandardError().constData());
        return false;
    }
    return QFileInfo(dbPath_).isFile();
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}
int Le16(const QByteArray& b, int offset) {
    return static_cast<unsigned char>(b[offset]) | static_cast<unsigned char>(b[offset + 1]) << 8;
}
void SetLe16(QByteArray& b, int offset, int value) {
    b[offset] = static_cast<char>(value & 0xFF);
    b[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}
void SetLe32(QByteArray& b, int offset, quint32 value) {
    SetLe16(b, offset, static_cast<int>(value & 0xFFFF));
    SetLe16(b, offset + 2, static_cast<int>(value >> 16));
}

Layout LayoutOf(const QByteArray& db) {
    return {Le16(db, 0), Le16(db, 2), static_cast<unsigned char>(db[5]) * 1024, Le16(db, 0x0C)};
}
int RecordsInBlock(const QByteArray& db, int block) {
    const Layout l = LayoutOf(db);
    const int last = static_cast<int16_t>(Le16(db, l.blockStart(block) + 4));
    return last < 0 ? 0 : last / l.recordSize + 1;
}

} // namespace pxfixture
