#pragma once

#include <QString>

// What a press of a form dialog's action button leads to.
struct FormOutcome {
    enum class Kind {
        InvalidInput,  // error box owned by the dialog, the dialog stays open
        RunFailed,     // error box with the run's message, the dialog stays open
        Done,          // information box, then the dialog closes
    };
    Kind kind;
    QString title;
    QString text;
};
