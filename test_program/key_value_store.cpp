// SPDX-License-Identifier: Apache-2.0
#include "key_value_store.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <optional>

namespace qxtest {

namespace {

// Reads and rewrites a small INI file as a list of text lines. Nothing is cached: each read or
// write loads the file afresh, and one shared search finds the section, the entry and the place
// for a new entry. A write changes or adds lines in that list and then replaces the whole file, so
// comments and unrelated entries survive.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// A file that cannot be opened gives no lines, which is how a missing file leads read to its
// fallback and write to a new file.
QStringList readLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Text ending in a newline splits into one empty piece too many. Kept, it would add a blank
    // line at each write, which puts its own newline at the end.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
    }
    return lines;
}

// "[name]" → name; anything else is not a section header.
std::optional<QString> sectionName(const QString& line) {
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
        return trimmed.mid(1, trimmed.size() - 2).trimmed();
    }
    return std::nullopt;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The entry name of a "name=value" line, or nothing for other lines.
std::optional<QString> entryName(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // Rejects a line without '=' (-1) and one with nothing before it (0), as well as ';' comments.
    if (eq <= 0 || line.trimmed().startsWith(QLatin1Char(';'))) {
        return std::nullopt;
    }
    return line.left(eq).trimmed();
}

struct Location {
    qsizetype sectionLine = -1;  // the "[section]" line
    qsizetype entryLine = -1;    // the "name=value" line
    qsizetype sectionEnd = -1;   // one past the section's last non-blank line
};

// Only the first section of that name is searched, since the next header ends the loop, and the
// first of duplicate entries wins.
Location locate(const QStringList& lines, const QString& section, const QString& entry) {
    Location at;
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (const auto name = sectionName(lines[i])) {
            if (inSection) {
                break;
            }
            inSection = sameName(*name, section);
            if (inSection) {
                at.sectionLine = i;
                at.sectionEnd = i + 1;
            }
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (!lines[i].trimmed().isEmpty()) {
            // Blank lines do not move the end: with the header at 0, an entry at 1 and a blank at
            // 2 it stays 2, so a new entry goes above the gap.
            at.sectionEnd = i + 1;
        }
        const auto name = entryName(lines[i]);
        if (name && at.entryLine < 0 && sameName(*name, entry)) {
            at.entryLine = i;
        }
    }
    return at;
}

}  // namespace

KeyValueStore::KeyValueStore(QString path) : path_(std::move(path)) {}

QString KeyValueStore::read(const QString& section, const QString& entry, const QString& fallback,
                            int maxChars) const {
    const QStringList lines = readLines(path_);
    const Location at = locate(lines, section, entry);
    QString value = fallback;
    if (at.entryLine >= 0) {
        const QString& line = lines[at.entryLine];
        // Cuts at the first '=', so the value may contain more of them. An entry with nothing
        // after it yields an empty string, not the fallback.
        value = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    }
    return value.left(maxChars);
}

bool KeyValueStore::write(const QString& section, const QString& entry, const QString& value) const {
    QStringList lines = readLines(path_);
    const Location at = locate(lines, section, entry);
    const QString line = entry + QLatin1Char('=') + value;
    if (at.entryLine >= 0) {
        // The entry keeps the name it was first written with.
        QString& existing = lines[at.entryLine];
        existing = existing.left(existing.indexOf(QLatin1Char('=')) + 1) + value;
    } else if (at.sectionLine >= 0) {
        lines.insert(at.sectionEnd, line);
    } else {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) {
            lines.append(QString());
        }
        lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        lines.append(line);
    }

    // QSaveFile collects the text in a temporary file and replaces the real one at commit, so a
    // failure before that leaves the old contents in place.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return false;
    }
    // Set before the text is written, so the keys are not first stored under wider rights.
    file.setPermissions(kOwnerOnly);
    file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    if (!file.commit()) {
        return false;
    }
    // An older file may have been made by hand with wider rights.
    return QFile::setPermissions(path_, kOwnerOnly);
}

}  // namespace qxtest
