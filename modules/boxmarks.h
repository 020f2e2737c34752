#ifndef TERVANE_MODULES_BOXMARKS_H
#define TERVANE_MODULES_BOXMARKS_H

#include <QString>

class QAbstractSpinBox;
class QAction;

// Marks on a value box: a small icon at the end of the box's text field with a tool tip that
// says what the box does not show. Each kind of mark is one action of the box's line edit, named
// after its kind, so that several kinds can stand side by side and each is set or cleared alone.
// The box keeps its size, font and colours: while it has a mark, the mark stands where its
// arrows were (the keys and the wheel still step it), so that its whole value stays in view.
// Callable from any thread: the work is done in the GUI thread (GuiThread::call).
class BoxMarks
{
public:
    // The kinds: the box's frequency is not the one that plays; the output is clipped; the typed
    // value was beyond the box's limit and the limit was taken.
    static const QString fit;   // "markFit"
    static const QString clip;  // "markClip"
    static const QString clamp; // "markClamp"

    // Shows the mark of that kind with this tool tip (replacing an earlier tool tip).
    static void setMark(QAbstractSpinBox* box, const QString& kind, const QString& toolTip);
    static void clearMark(QAbstractSpinBox* box, const QString& kind);
    // The box's mark of that kind, or null; GUI thread.
    static QAction* mark(const QAbstractSpinBox* box, const QString& kind);
};

#endif // TERVANE_MODULES_BOXMARKS_H
