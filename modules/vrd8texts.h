#ifndef TERVANE_MODULES_VRD8TEXTS_H
#define TERVANE_MODULES_VRD8TEXTS_H

#include <QString>

// Texts by which the module recognises its combo box items, and the channel title styles. The
// items are always found by these texts, never by position.
namespace Vrd8Text {

// Voltage type items.
inline const QString acText = QStringLiteral("AC");
inline const QString dcText = QStringLiteral("DC");
inline const QString customText = QStringLiteral("Особый");

// Range items: AC boxes name the largest RMS value, DC boxes the largest level.
inline const QString lowAcLabel = QStringLiteral("0.7 В");
inline const QString highAcLabel = QStringLiteral("7 В");
inline const QString lowDcLabel = QStringLiteral("1 В");
inline const QString highDcLabel = QStringLiteral("10 В");

// Channel group titles: the focused channel is bold.
inline const QString normalTitle = QStringLiteral("QGroupBox { font-weight: normal; } ");
inline const QString boldTitle = QStringLiteral("QGroupBox { font-weight: bold; } ");

} // namespace Vrd8Text

#endif // TERVANE_MODULES_VRD8TEXTS_H
