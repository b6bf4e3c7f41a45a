// Writes Paradox tables for the importer's tests with pxlib, a writer independent of the
// importer's own reader. Reads a script from standard input:
//   create <table.db> <memo.mb or -> <code page>
//   field <name> <type letter: A D T S I N L M F @ +> <size>
//   record <value>\t<value>...   one value a field: - empty; A, M, F: hex bytes;
//                                 D: days (1 January 0001 = 1); T: milliseconds; S, I, +, L:
//                                 an integer; N, @: a number
// The memo file is padded to whole 4 KiB blocks, as the old product's files are.
extern "C" {
#include <paradox.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Holds one "field" line of the script. The list has to be complete before the first "record"
// line, because the table is created there with the fields gathered so far.
struct Field {
    std::string name;
    char letter;
    int size;
};

// Gives the pxlib type used both in the table definition and in each value of a record, so the two
// agree. 0 marks an unknown letter, and main stops on it.
int typeOf(char letter) {
    switch (letter) {
    case 'A':
        return pxfAlpha;
    case 'D':
        return pxfDate;
    case 'T':
        return pxfTime;
    case 'S':
        return pxfShort;
    case 'I':
        return pxfLong;
    case 'N':
        return pxfNumber;
    case 'L':
        return pxfLogical;
    case 'M':
        return pxfMemoBLOb;
    case 'F':
        return pxfFmtMemoBLOb;
    case '@':
        return pxfTimestamp;
    case '+':
        return pxfAutoInc;
    default:
        return 0;
    }
}

// Takes two digits a byte: "4f6c" gives the bytes 0x4f and 0x6c. The bound i + 1 keeps to whole
// pairs, and an empty string gives no bytes.
std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Returns one part more than there are tabs, keeping empty ones: "a\t\tb" gives three parts and an
// empty string gives one. main relies on this to compare the count with the fields.
std::vector<std::string> splitTabs(const std::string& s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t tab = s.find('\t', start);
        parts.push_back(
            s.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return parts;
        start = tab + 1;
    }
}

pxdoc_t* createTable(const std::string& dbPath, const std::string& mbPath, int codePage,
                     const std::vector<Field>& fields) {
    pxdoc_t* px = PX_new();
    // pxlib takes the field list over and frees it.
    auto* pf = static_cast<pxfield_t*>(std::calloc(fields.size(), sizeof(pxfield_t)));
    for (size_t i = 0; i < fields.size(); ++i) {
        // A heap copy, since the list outlives this call and is freed by pxlib, so it cannot point
        // into the std::string.
        pf[i].px_fname = strdup(fields[i].name.c_str());
        pf[i].px_ftype = static_cast<char>(typeOf(fields[i].letter));
        pf[i].px_flen = fields[i].size;
    }
    if (PX_create_file(px, pf, static_cast<int>(fields.size()), dbPath.c_str(),
                       pxfFileTypNonIndexDB) < 0)
        return nullptr;
    PX_set_value(px, "codepage", static_cast<float>(codePage));
    if (mbPath != "-" && PX_set_blob_file(px, mbPath.c_str()) < 0) return nullptr;
    return px;
}

int die(const char* what) {
    std::fprintf(stderr, "px_fixture: %s\n", what);
    return 1;
}

} // namespace

int main() {
    std::string dbPath, mbPath;
    int codePage = 1252;
    std::vector<Field> fields;
    pxdoc_t* px = nullptr;
    std::string line;
    PX_boot();
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "create") {
            in >> dbPath >> mbPath >> codePage;
        } else if (cmd == "field") {
            Field f;
            in >> f.name >> f.letter >> f.size;
            if (!typeOf(f.letter)) return die("unknown field type");
            fields.push_back(f);
        } else if (cmd == "record") {
            // Created only now, when all fields are known; later records find px set and reuse it.
            if (!px && !(px = createTable(dbPath, mbPath, codePage, fields)))
                return die("cannot create the table");
            // Skips "record" and its separator, 6 + 1 characters. Reading with >> instead would
            // break values at spaces and lose empty ones.
            const std::string rest = line.size() > 7 ? line.substr(7) : std::string();
            const std::vector<std::string> values = splitTabs(rest);
            if (values.size() != fields.size()) return die("wrong number of values");
            std::vector<pxval_t*> vals(fields.size());
            // Owns the bytes that str.val points to, so it must live until the record is inserted.
            // It has its full size from the start, so no string moves.
            std::vector<std::string> texts(fields.size());
            for (size_t i = 0; i < fields.size(); ++i) {
                // Zeroed memory leaves isnull at 0 unless the value is "-".
                vals[i] = static_cast<pxval_t*>(std::calloc(1, sizeof(pxval_t)));
                vals[i]->type = typeOf(fields[i].letter);
                const std::string& v = values[i];
                if (v == "-") {
                    vals[i]->isnull = 1;
                    continue;
                }
                switch (fields[i].letter) {
                case 'A':
                case 'M':
                case 'F':
                    texts[i] = fromHex(v);
                    vals[i]->value.str.val = texts[i].data();
                    vals[i]->value.str.len = static_cast<int>(texts[i].size());
                    break;
                case 'N':
                case '@':
                    vals[i]->value.dval = std::stod(v);
                    break;
                // D, T, S, I, L and + all travel as a whole number in lval.
                default:
                    vals[i]->value.lval = std::stol(v);
                    break;
                }
            }
            if (PX_insert_record(px, vals.data()) < 0) return die("cannot insert a record");
            // Frees just the value structs; the string bytes belong to texts.
            for (pxval_t* v : vals)
                std::free(v);
        }
    }
    // A script without records still yields an empty table.
    if (!px && !(px = createTable(dbPath, mbPath, codePage, fields)))
        return die("cannot create the table");
    {
        PX_close(px);
        PX_delete(px);
    }
    PX_shutdown();
    // Comes after PX_close, so the size measured includes what pxlib writes on closing.
    if (mbPath != "-") {
        FILE* mb = std::fopen(mbPath.c_str(), "ab");
        if (!mb) return die("no memo file");
        // The starting position of a file opened for appending varies by platform, so ftell needs
        // this seek.
        std::fseek(mb, 0, SEEK_END);
        // A size of 5000 leaves 904 over a block, so 3192 zeros bring it to 8192; a whole number
        // of blocks gets none.
        for (long size = std::ftell(mb); size % 4096; ++size)
            std::fputc(0, mb);
        std::fclose(mb);
    }
    return 0;
}
