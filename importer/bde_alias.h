#pragma once
// The database engine's persistent aliases, kept where a system without that engine can have
// them: a plain-text file in the user's configuration folder, $XDG_CONFIG_HOME/bde/aliases.ini,
// with one section per alias and its parameters as NAME=value lines:
//   [Tavolim]
//   PATH=/home/ana/tavolim99/dados
//   CODEPAGE=850
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace bde {

using TAliasParams = std::vector<std::pair<QString, QString>>; // NAME, value, in file order

QString AliasFilePath();

// The parameters of a persistent alias (names compared without letter case, as the engine
// does), or nothing when the file or the alias is missing or the file cannot be read.
std::optional<TAliasParams> AliasParams(const QString& alias);

// The value of a parameter (first one of that name, any letter case), or an empty text.
QString ParamValue(const TAliasParams& params, const QString& name);

} // namespace bde
