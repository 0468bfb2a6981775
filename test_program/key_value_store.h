// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

namespace qxtest {

// The program's small INI file ("KeyValue.txt" in the working directory): the
// serial port and the keys it downloaded, which it reads back to decrypt PIN
// blocks. Sections and entry names compare without regard to case, as Windows
// profile files do. The file holds clear keys, so it is kept owner-only.
class KeyValueStore {
public:
    explicit KeyValueStore(QString path = QStringLiteral("KeyValue.txt"));

    // The entry's value, or fallback when the file, section or entry is
    // missing; cut to maxChars characters, like a reader's fixed buffer.
    QString read(const QString& section, const QString& entry, const QString& fallback,
                 int maxChars) const;

    // Replaces the entry's value, adding the entry, section and file when they
    // are missing. False when the file could not be written.
    bool write(const QString& section, const QString& entry, const QString& value) const;

    const QString& path() const { return path_; }

private:
    QString path_;
};

}  // namespace qxtest
