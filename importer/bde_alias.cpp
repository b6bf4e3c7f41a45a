/*
 * Looks up one alias in the user's alias file and hands back its parameters as name and value
 * pairs, which ParamValue then searches. The file is read anew on each call, so nothing is cached.
 */
#include "importer/bde_alias.h"

#include "platform/paths.h"

#include <QFile>

namespace bde {

QString AliasFilePath() {
    return platform::UserConfigDir() + QStringLiteral("/bde/aliases.ini");
}

std::optional<TAliasParams> AliasParams(const QString& alias) {
    QFile file(AliasFilePath());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    // A UTF-8 byte order mark would keep a section header on the first line from starting with
    // '['.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);

    // Paths are file names: decode them as the file system does.
    std::optional<TAliasParams> found;
    bool inAlias = false;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            if (found) break; // the first section of that name counts
            const QString name = QFile::decodeName(line.mid(1, line.size() - 2).trimmed());
            inAlias = name.compare(alias, Qt::CaseInsensitive) == 0;
            // A section without parameters still counts as found and gives an empty list, not
            // nullopt.
            if (inAlias) found.emplace();
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        // Skips lines outside the section, without '=' or with nothing before it.
        if (!inAlias || eq <= 0) continue;
        // The value keeps its blanks; the caller trims what it needs.
        const qsizetype start = raw.indexOf('=') + 1;
        QByteArray value = raw.mid(start);
        if (value.endsWith('\r')) value.chop(1);
        found->emplace_back(QFile::decodeName(line.left(eq).trimmed()), QFile::decodeName(value));
    }
    return found;
}

QString ParamValue(const TAliasParams& params, const QString& name) {
    for (const auto& [key, value] : params)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    // A missing parameter and an empty one look the same to the caller.
    return {};
}

} // namespace bde
