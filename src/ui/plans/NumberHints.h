#pragma once
// Every box where a number is typed: full-width digits, point and minus (as
// Chinese input methods type them) become ASCII as they arrive, and the box is
// checked by its kind. A refused text is outlined in red with its reason, in the
// tooltip and in the label beside the box when it has one; a credit is said there too.
#include <QString>

#include "plans/NumberCheck.h"

class QLabel;
class QLineEdit;

namespace domivex {

// Full-width digits, point and minus → ASCII; everything else unchanged.
QString NormaliseNumberInput(const QString& text);
// Installs the normalising and the check on the box; `beside` shows the reason (may be shared by boxes).
void AddNumberHints(QLineEdit* edit, NumberKind kind, QLabel* beside = nullptr);
// The box's text checked for its kind.
NumberCheck CheckBox(const QLineEdit* edit);
// Shows or clears the hint for the box's current text (for texts set with signals blocked).
void UpdateNumberHint(QLineEdit* edit);
// True while the box shows its text is refused.
bool ShowsNumberHint(const QLineEdit* edit);

}  // namespace domivex
