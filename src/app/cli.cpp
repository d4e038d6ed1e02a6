/*
 * Decides from the arguments whether the process ends with a help text, a usage error or the exit
 * code of the subcommand's runner, or goes on to build the window. handle_cli walks the arguments
 * with the program's option list, steps over Qt's own options and hands what follows the
 * subcommand word to handle_subcommand, which uses a second list. Both read through read_token,
 * which reports an option, a word or an error in a Token and moves the caller's index past a value
 * it takes. The same lists also produce the usage lines and help tables, so parser and help stay
 * in step.
 */
#include "app/cli.h"

#include <QFileInfo>
#include <QList>

namespace {

const QString SUBCOMMAND = QStringLiteral("create-db-user");

#ifdef Q_OS_WIN
const QString TRAY_HELP = QStringLiteral("Anwendungsserver direkt minimiert im Windows-System-Tray starten");
#else
const QString TRAY_HELP =
    QStringLiteral("Anwendungsserver direkt minimiert im Infobereich der Arbeitsfläche starten");
#endif

// Filled by position in the lists below, so the order of the fields matters; an entry that leaves
// out the last one is optional.
struct OptionSpec {
    QString name;        // long name without the dashes
    QChar short_name;    // null when the option has no short form
    QString value_name;  // empty for a flag
    QString help;
    bool required = false;
};

// Built on the first call and kept until the process ends, because tokens and search results point
// into the list; its entries must not change once handed out.
const QList<OptionSpec>& program_options() {
    static const QList<OptionSpec> options = {
        {QStringLiteral("help"), QLatin1Char('h'), {}, QStringLiteral("Diese Hilfe anzeigen und beenden")},
        {QStringLiteral("tray"), {}, {}, TRAY_HELP},
    };
    return options;
}

const QList<OptionSpec>& subcommand_options() {
    // The order here is the order in the usage line, in the help table and in the message about
    // missing options.
    static const QList<OptionSpec> options = {
        {QStringLiteral("help"), QLatin1Char('h'), {}, QStringLiteral("Diese Hilfe anzeigen und beenden")},
        {QStringLiteral("database"), {}, QStringLiteral("NAME"), QStringLiteral("Name der Datenbank"), true},
        {QStringLiteral("user"), {}, QStringLiteral("NAME"), QStringLiteral("Name des Benutzerkontos"), true},
        {QStringLiteral("password"),
         {},
         QStringLiteral("PASSWORT"),
         QStringLiteral("Passwort des Kontos; AUTO erzeugt eines (Vorgabe: AUTO)")},
        {QStringLiteral("user-host"),
         {},
         QStringLiteral("HOST"),
         QStringLiteral("Host-Teil des Kontos (Vorgabe: localhost)")},
        {QStringLiteral("admin-password"),
         {},
         QStringLiteral("PASSWORT"),
         QStringLiteral("Passwort des root-Kontos des Servers (Vorgabe: leer)")},
        {QStringLiteral("create-database"), {}, {}, QStringLiteral("Die Datenbank ebenfalls anlegen")},
        {QStringLiteral("output"),
         {},
         QStringLiteral("PFAD"),
         QStringLiteral("Pfad der Ergebnisdatei im JSON-Format (Vorgabe: keine Datei)")},
    };
    return options;
}

// One argument read: an option with its value, a positional word, or the reason it cannot be read.
struct Token {
    // Null with an empty error means a positional word. An error can also come with an option set,
    // as for a missing value, so callers test error before they look at this.
    const OptionSpec* option = nullptr;
    QString text;  // the option's value or the positional word
    QString error;
};

// An exact name wins over prefixes, so "--user" is not ambiguous next to "--user-host".
const OptionSpec* find_long(const QList<OptionSpec>& specs, const QString& typed, QString* error) {
    QList<const OptionSpec*> matches;
    for (const OptionSpec& entry : specs) {
        // Returns at once and drops prefix matches already collected, so the result does not
        // depend on the order of the list.
        if (entry.name == typed) {
            return &entry;
        }
        // Every name starts with the empty string, so without the first test a bare "--" would be
        // reported as ambiguous instead of unknown.
        if (!typed.isEmpty() && entry.name.startsWith(typed)) {
            matches.append(&entry);
        }
    }
    // "--pass" fits only password and is accepted; "--use" fits user and user-host and ends in the
    // message that lists both.
    if (matches.size() == 1) {
        return matches.first();
    }
    if (matches.isEmpty()) {
        *error = QStringLiteral("unbekannte Option: --%1").arg(typed);
    } else {
        QStringList names;
        for (const OptionSpec* entry : matches) {
            names.append(QStringLiteral("--") + entry->name);
        }
        *error = QStringLiteral("mehrdeutige Option: --%1 passt zu %2")
                     .arg(typed, names.join(QStringLiteral(", ")));
    }
    return nullptr;
}

const OptionSpec* find_short(const QList<OptionSpec>& specs, const QString& typed, QString* error) {
    // Short options cannot be bundled or carry a value directly behind the letter: "-hx" is looked
    // up as "hx" and is unknown.
    if (typed.size() == 1) {
        for (const OptionSpec& entry : specs) {
            if (entry.short_name == typed.front()) {
                return &entry;
            }
        }
    }
    *error = QStringLiteral("unbekannte Option: -%1").arg(typed);
    return nullptr;
}

// The argument is exactly one of the options' names, long or short.
bool spells_an_option(const QList<OptionSpec>& specs, const QString& argument) {
    // Compares the whole argument, so neither a prefix such as "--data" nor a form with "=" counts
    // as an option's name here.
    for (const OptionSpec& entry : specs) {
        if (argument == QStringLiteral("--") + entry.name ||
            (!entry.short_name.isNull() && argument == QStringLiteral("-") + entry.short_name)) {
            return true;
        }
    }
    return false;
}

// Reads arguments[index]; a value taken from the next argument advances index past it. misplaced names
// the options of the enclosing parser, so one of them given here gets a message that says where it belongs.
Token read_token(const QList<OptionSpec>& specs, const QList<OptionSpec>* misplaced,
                 const QStringList& arguments, qsizetype& index) {
    // Bound to the element before index can move, so it still names the option after a value has
    // been taken from the next argument.
    const QString& argument = arguments[index];
    Token token;
    // An empty argument and a single "-" also count as positional words.
    if (argument.size() < 2 || argument.front() != QLatin1Char('-')) {
        token.text = argument;
        return token;
    }
    const bool is_long = argument.startsWith(QStringLiteral("--"));
    const QString body = argument.mid(is_long ? 2 : 1);
    // Splits at the first "=" only: "--user=a=b" gives the name "user" and the value "a=b".
    const qsizetype equals = body.indexOf(QLatin1Char('='));
    const QString typed = equals < 0 ? body : body.left(equals);
    token.option = is_long ? find_long(specs, typed, &token.error) : find_short(specs, typed, &token.error);
    if (token.option == nullptr) {
        QString ignored;
        // Asks the other list with the same prefix rules, so "--tr" after the subcommand is
        // recognised as a misplaced --tray. The error of this second search is dropped, because
        // the first one already describes an unknown option.
        if (misplaced != nullptr && is_long && find_long(*misplaced, typed, &ignored) != nullptr) {
            token.error =
                QStringLiteral("die Option %1 muss vor dem Unterbefehl %2 stehen").arg(argument, SUBCOMMAND);
        }
        return token;
    }
    // Messages show the name as it was typed, possibly shortened, and without the value.
    const QString shown = (is_long ? QStringLiteral("--") : QStringLiteral("-")) + typed;
    if (token.option->value_name.isEmpty()) {
        // Tests for the sign and not for a value, so "--create-database=" is refused as well.
        if (equals >= 0) {
            token.error = QStringLiteral("die Option %1 erwartet keinen Wert").arg(shown);
        }
    } else if (equals >= 0) {
        // This form takes the rest as it is: "--admin-password=" gives an empty value, and one
        // that spells an option, as in "--password=--help", is accepted.
        token.text = body.mid(equals + 1);
    } else if (index + 1 < arguments.size()) {
        // With "--user", "app" at 0 and 1, index becomes 1 here and the caller's loop then goes on
        // at 2. The test above keeps this within the list.
        token.text = arguments[++index];
        // An empty shell variable in front of the next option would make that option the value.
        if (spells_an_option(specs, token.text) ||
            (misplaced != nullptr && spells_an_option(*misplaced, token.text))) {
            token.error = QStringLiteral(
                              "die Option %1 erwartet einen Wert, nicht die Option %2 (ein solcher "
                              "Wert wird als %1=WERT angegeben)")
                              .arg(shown, token.text);
        }
    } else {
        token.error = QStringLiteral("die Option %1 erwartet einen Wert").arg(shown);
    }
    return token;
}

// Prefers the short form, giving "-h" for help and "--database NAME" for an option with a value.
QString option_usage(const OptionSpec& entry) {
    const QString name = entry.short_name.isNull() ? QStringLiteral("--") + entry.name
                                                   : QStringLiteral("-") + entry.short_name;
    return entry.value_name.isEmpty() ? name : name + QLatin1Char(' ') + entry.value_name;
}

QString usage_line(const QString& program, const QList<OptionSpec>& specs, const QString& tail) {
    QStringList parts = {QStringLiteral("Aufruf:"), program};
    for (const OptionSpec& entry : specs) {
        // Brackets mark what may be left out, so the required options stand bare.
        parts.append(entry.required ? option_usage(entry) : QStringLiteral("[%1]").arg(option_usage(entry)));
    }
    if (!tail.isEmpty()) {
        parts.append(tail);
    }
    return parts.join(QLatin1Char(' '));
}

QString program_usage(const QString& program) {
    // For a program called app this gives "Aufruf: app [-h] [--tray] [{create-db-user} ...]".
    return usage_line(program, program_options(), QStringLiteral("[{%1} ...]").arg(SUBCOMMAND));
}

QString subcommand_usage(const QString& program) {
    return usage_line(program + QLatin1Char(' ') + SUBCOMMAND, subcommand_options(), {});
}

QString option_table(const QList<OptionSpec>& specs) {
    // The help texts start after this many characters: the left part is padded to 28 and two
    // spaces follow. Padding never cuts, so a longer left part would push its own help text to the
    // right; the longest now, "  --admin-password PASSWORT", has 27.
    constexpr int COLUMN = 30;
    QString table;
    for (const OptionSpec& entry : specs) {
        QString left = QStringLiteral("  ");
        if (!entry.short_name.isNull()) {
            left += QStringLiteral("-%1, ").arg(entry.short_name);
        }
        left += QStringLiteral("--") + entry.name;
        if (!entry.value_name.isEmpty()) {
            left += QLatin1Char(' ') + entry.value_name;
        }
        table += left.leftJustified(COLUMN - 2) + QStringLiteral("  ") + entry.help + QLatin1Char('\n');
    }
    return table;
}

// Flushes here because the caller ends the process on a handled result.
CliResult show_help(QTextStream& out, const QString& text) {
    out << text << Qt::flush;
    return {true, 0, false};
}

CliResult usage_error(QTextStream& err, const QString& usage, const QString& message) {
    // The usage line comes first, so the line with the error is the last thing on the screen.
    err << usage << QLatin1Char('\n') << QStringLiteral("Fehler: ") << message << QLatin1Char('\n')
        << Qt::flush;
    return {true, 2, false};
}

QString program_help(const QString& program) {
    return program_usage(program) + QStringLiteral("\n\n") + APP_NAME +
           QStringLiteral("\n\nUnterbefehle:\n  {") + SUBCOMMAND + QStringLiteral("}\n    ") + SUBCOMMAND +
           QStringLiteral(
               "    Datenbankbenutzer (und optional die Datenbank) ohne Fenster anlegen\n\nOptionen:\n") +
           option_table(program_options());
}

QString subcommand_help(const QString& program) {
    return subcommand_usage(program) +
           QStringLiteral(
               "\n\nLegt einen Datenbankbenutzer (und optional die Datenbank) an, ohne ein Fenster zu "
               "öffnen.\nDer MariaDB-Server muss bereits laufen. Exit-Code 0 bei Erfolg, sonst 2.\n"
               "Ein Fehler steht als eine Zeile in der Fehlerausgabe. Ohne --output wird ein erzeugtes "
               "Passwort ausgegeben.\nBesteht das Konto schon, wird sein Passwort ersetzt.\n\n"
               "Optionen:\n") +
           option_table(subcommand_options());
}

// Matches the full name from the list, so shortened options arrive here already resolved. An
// option given twice keeps its last value. A new entry in subcommand_options needs its own branch,
// since a name without one is dropped without a message.
void store_option(CreateDbUserOptions& options, const Token& token) {
    const QString& name = token.option->name;
    if (name == QLatin1String("database")) {
        options.database = token.text;
    } else if (name == QLatin1String("user")) {
        options.user = token.text;
    } else if (name == QLatin1String("password")) {
        options.password = token.text;
    } else if (name == QLatin1String("user-host")) {
        options.user_host = token.text;
    } else if (name == QLatin1String("admin-password")) {
        options.admin_password = token.text;
    } else if (name == QLatin1String("create-database")) {
        options.create_database = true;
    } else if (name == QLatin1String("output")) {
        options.output = token.text;
    }
}

// Starts at the argument after the subcommand word and reads to the end before anything runs, so a
// usage error anywhere on the line means the runner is not called.
CliResult handle_subcommand(const AppLayout& layout, const QString& program, const QStringList& arguments,
                            qsizetype index, QTextStream& out, QTextStream& err,
                            const CreateDbUserRunner& run_subcommand) {
    // Options that are not given keep the defaults this type sets.
    CreateDbUserOptions options;
    QStringList given;
    for (; index < arguments.size(); ++index) {
        const Token token = read_token(subcommand_options(), &program_options(), arguments, index);
        if (!token.error.isEmpty()) {
            return usage_error(err, subcommand_usage(program), token.error);
        }
        if (token.option == nullptr) {
            return usage_error(err, subcommand_usage(program),
                               QStringLiteral("unerwartetes Argument: %1").arg(token.text));
        }
        // Answered as soon as it is read and before the check for required options, so help works
        // without --database and --user. An error further left on the line still wins.
        if (token.option->name == QLatin1String("help")) {
            return show_help(out, subcommand_help(program));
        }
        store_option(options, token);
        // Records the full name even when a prefix was typed, so "--data x" satisfies the check
        // for database below.
        given.append(token.option->name);
    }
    // Collects all the gaps, so one run names them together, as in "--database, --user".
    QStringList missing;
    for (const OptionSpec& entry : subcommand_options()) {
        if (entry.required && !given.contains(entry.name)) {
            missing.append(QStringLiteral("--") + entry.name);
        }
    }
    if (!missing.isEmpty()) {
        return usage_error(
            err, subcommand_usage(program),
            QStringLiteral("folgende Optionen fehlen: %1").arg(missing.join(QStringLiteral(", "))));
    }
    // The runner's exit code is passed on unchanged.
    return {true, run_subcommand(layout, options, out, err), false};
}

// Qt's own options, which QApplication reads from the same arguments (with one dash or two): the number
// of arguments the one at index takes, 0 when it is not one of them.
qsizetype qt_option_length(const QStringList& arguments, qsizetype index) {
    // Names stand without dashes because these are stripped before the lookup; they must match
    // exactly, with no shortened forms.
    static const QStringList WITH_VALUE = {
        QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
        QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowtitle"),
        QStringLiteral("qwindowicon"),     QStringLiteral("style"),
        QStringLiteral("stylesheet"),      QStringLiteral("session"),
        QStringLiteral("display"),         QStringLiteral("geometry")};
    static const QStringList FLAGS = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                      QStringLiteral("nograb"), QStringLiteral("dograb"),
                                      QStringLiteral("sync")};
    QString name = arguments[index];
    if (!name.startsWith(u'-')) {
        return 0;
    }
    name.remove(0, name.startsWith(QStringLiteral("--")) ? 2 : 1);
    if (FLAGS.contains(name)) {
        return 1;
    }
    if (WITH_VALUE.contains(name)) {
        // As the last argument the option has no value to skip, so it counts as one and the caller
        // stays within the list.
        return index + 1 < arguments.size() ? 2 : 1;
    }
    const qsizetype equals = name.indexOf(u'=');
    // "-style=fusion" carries its value and takes one argument. A flag with "=" matches nothing
    // here and goes on to the program's own parser.
    return equals > 0 && WITH_VALUE.contains(name.left(equals)) ? 1 : 0;
}

}  // namespace

CliResult handle_cli(const AppLayout& layout, const QString& program_name, const QStringList& arguments,
                     QTextStream& out, QTextStream& err, const CreateDbUserRunner& run_subcommand) {
    // Strips the directory, so usage lines show "app" for "/opt/app/bin/app".
    const QString program = QFileInfo(program_name).fileName();
    bool tray = false;
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        // Has to come before read_token, which would reject "-platform" as an unknown short option
        // and take its value for a subcommand.
        if (const qsizetype length = qt_option_length(arguments, index); length > 0) {
            // The loop adds the last step itself: for "-platform offscreen" at 0 the length is 2,
            // index becomes 1 and the next round starts at 2.
            index += length - 1;
            continue;
        }
        // No second list is passed, so an option of the subcommand placed before it is reported as
        // plainly unknown.
        const Token token = read_token(program_options(), nullptr, arguments, index);
        if (!token.error.isEmpty()) {
            return usage_error(err, program_usage(program), token.error);
        }
        if (token.option == nullptr) {
            // The subcommand must be written out in full; prefixes work only for long options.
            if (token.text != SUBCOMMAND) {
                return usage_error(
                    err, program_usage(program),
                    QStringLiteral("unbekannter Unterbefehl: %1 (möglich: %2)").arg(token.text, SUBCOMMAND));
            }
            // The subcommand takes over the rest of the line, and a --tray seen so far is
            // forgotten.
            return handle_subcommand(layout, program, arguments, index + 1, out, err, run_subcommand);
        }
        if (token.option->name == QLatin1String("help")) {
            return show_help(out, program_help(program));
        }
        // Relies on --tray being the only program option besides help; a further entry in
        // program_options needs its own branch before this line.
        tray = true;
    }
    return {false, 0, tray};
}
