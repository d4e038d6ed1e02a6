// The import-file parser and the field lookup over arbitrary file content. The parser either reads the
// file or refuses it with its message; no value it gives holds a line break or surrounding blanks, and
// the pairs it gives, written back as lines, read back as the same pairs.

#include <QFile>

#include "fuzz_support.h"
#include "import/import_file.h"
#include "platform/app_error.h"
#include "platform/text_lines.h"

namespace {

const QString REFUSAL = QStringLiteral("Importdatei konnte nicht gelesen werden: ");

QString write_import_file(const QByteArray& content) {
    const QString path = fuzz_layout().IMPORT_DIR + QStringLiteral("/fuzz.txt");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        std::abort();
    }
    return path;
}

bool has_line_break(const QString& text) {
    for (const QChar c : text) {
        if (is_unicode_line_break(c)) {
            return true;
        }
    }
    return false;
}

void check_plain(const char* what, const QString& text) {
    if (has_line_break(text) || text != text.trimmed()) {
        property_violated(what, visible(text));
    }
}

void check_request(const ImportRequest& request) {
    for (const QString& text :
         {request.database, request.user, request.password.value_or(QString()), request.user_host,
          request.admin_password, request.instance_name, request.webroot, request.instance_host,
          request.instance_port, request.result_file}) {
        check_plain("a field is one trimmed line", text);
    }
    if (request.user_host.isEmpty() || request.instance_host.isEmpty()) {
        property_violated("the account host and the instance host have their defaults", QString());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ImportValues values;
    try {
        values = parse_import_file(write_import_file(fuzz_bytes(data, size)));
    } catch (const AppError& error) {
        if (!error.message().startsWith(REFUSAL) || error.message().size() == REFUSAL.size()) {
            property_violated("a refused file is refused with its message", error.message());
        }
        return 0;
    }
    QByteArray lines = "\n";  // a first line that holds nothing, so no key is taken for a byte order mark
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        check_plain("a key is one trimmed line", it.key());
        check_plain("a value is one trimmed line", it.value());
        if (it.key() != it.key().toLower() || it.key().contains(u'=')) {
            property_violated("a key is lower case without \"=\"", visible(it.key()));
        }
        lines += (it.key() + u'=' + it.value() + u'\n').toUtf8();
    }
    if (parse_import_file(write_import_file(lines)) != values) {
        property_violated("pairs written back as lines read back the same", QString::fromUtf8(lines));
    }
    check_request(import_request(values));
    return 0;
}
