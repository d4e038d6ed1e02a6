// The INI reader of server.ini and vpn.ini. Whatever it accepts, written back by the settings writer,
// reads back as the same sections, keys and values; nothing it accepts makes it crash.

#include "fuzz_support.h"
#include "settings/ini_file.h"

namespace {

// Used for violation reports alone. Names and values go through visible(), so a stray control
// character shows up in the output.
QString describe(const IniDocument& document) {
    QString text;
    for (const IniSection& section : document.sections) {
        text += QStringLiteral("[%1]\n").arg(visible(section.name));
        for (const auto& entry : section.entries) {
            text += QStringLiteral("  %1 = %2\n").arg(visible(entry.first), visible(entry.second));
        }
    }
    return text;
}

// Sections are compared position by position, so a change in their order counts as a difference.
// The size check comes first because the loop indexes both lists with the same i.
bool same(const IniDocument& a, const IniDocument& b) {
    if (a.sections.size() != b.sections.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.sections.size(); ++i) {
        if (a.sections[i].name != b.sections[i].name || a.sections[i].entries != b.sections[i].entries) {
            return false;
        }
    }
    return true;
}

// Only values that parse as a number or a boolean are tested, and the spelling may change: what
// must come back is the parsed value, not the text it was read from.
void check_number_forms(const IniDocument& document) {
    for (const IniSection& section : document.sections) {
        for (const auto& entry : section.entries) {
            if (const std::optional<int> number = parse_ini_int(entry.second)) {
                // Both sides are optionals, so a second parse that gives nothing differs from the
                // number and is reported too.
                if (parse_ini_int(QString::number(*number)) != number) {
                    property_violated("an integer written in decimal reads back", visible(entry.second));
                }
            }
            if (const std::optional<bool> flag = parse_ini_bool(entry.second)) {
                if (parse_ini_bool(ini_bool_text(*flag)) != flag) {
                    property_violated("a boolean written as true/false reads back", visible(entry.second));
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The lowest bit of the first byte picks the key comparison and the INI text starts at the
    // second byte: a file starting with "1" (0x31) is read case-insensitively, one starting with
    // "0" (0x30) exactly.
    const IniKeyCase key_case = (data[0] & 1) != 0 ? IniKeyCase::Insensitive : IniKeyCase::Exact;
    const std::optional<IniDocument> document = parse_ini(fuzz_bytes(data + 1, size - 1), key_case);
    if (!document) {
        return 0;
    }
    check_number_forms(*document);
    const QByteArray written = format_ini(document->sections);
    // The second read needs the same key_case, or keys could be told apart differently than in the
    // first.
    const std::optional<IniDocument> again = parse_ini(written, key_case);
    if (!again) {
        property_violated("what the writer writes is readable",
                          describe(*document) + QStringLiteral("written:\n") + QString::fromUtf8(written));
    }
    // Dereferencing again is valid here because property_violated() does not return.
    if (!same(*document, *again)) {
        property_violated("written sections read back unchanged",
                          describe(*document) + QStringLiteral("read back:\n") + describe(*again));
    }
    return 0;
}
