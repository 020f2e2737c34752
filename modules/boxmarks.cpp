#include "boxmarks.h"

#include "guithread.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QProxyStyle>
#include <QStyle>

#include <algorithm>

const QString BoxMarks::fit = QStringLiteral("markFit");
const QString BoxMarks::clip = QStringLiteral("markClip");
const QString BoxMarks::clamp = QStringLiteral("markClamp");

namespace {

QLineEdit* textField(const QAbstractSpinBox* box)
{
    return box == nullptr ? nullptr
                          : box->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
}

// The style of a marked box's text field: its marks drawn small enough to stand where the box's
// arrows were, so that the box keeps its width and still shows its whole value.
class MarkStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override
    {
        if (metric == PM_SmallIconSize)
            return 10;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

QStyle* markStyle()
{
    static QStyle* style = [] {
        auto* made = new MarkStyle(QApplication::style()->objectName());
        made->setParent(qApp); // ends with the application
        return made;
    }();
    return style;
}

const char* const buttonsProperty = "markButtons";
const char* const widthProperty = "markMinimumWidth";

// The first mark takes the arrows' place: the box keeps the width it had with them.
void giveWayToMarks(QAbstractSpinBox* box, QLineEdit* field)
{
    box->setProperty(buttonsProperty, int(box->buttonSymbols()));
    box->setProperty(widthProperty, box->minimumWidth());
    box->setMinimumWidth(std::max(box->minimumWidth(), box->sizeHint().width()));
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    if (field->style() != markStyle())
        field->setStyle(markStyle());
}

// The last mark gone: the arrows come back.
void restoreArrows(QAbstractSpinBox* box)
{
    if (!box->property(buttonsProperty).isValid())
        return;
    box->setButtonSymbols(
        static_cast<QAbstractSpinBox::ButtonSymbols>(box->property(buttonsProperty).toInt()));
    box->setMinimumWidth(box->property(widthProperty).toInt());
    box->setProperty(buttonsProperty, QVariant());
    box->setProperty(widthProperty, QVariant());
}

bool hasMarks(const QLineEdit* field)
{
    for (const QAction* action : field->actions())
        if (action->objectName() == BoxMarks::fit || action->objectName() == BoxMarks::clip ||
            action->objectName() == BoxMarks::clamp)
            return true;
    return false;
}

} // namespace

QAction* BoxMarks::mark(const QAbstractSpinBox* box, const QString& kind)
{
    QLineEdit* field = textField(box);
    if (field == nullptr)
        return nullptr;
    for (QAction* action : field->actions())
        if (action->objectName() == kind)
            return action;
    return nullptr;
}

void BoxMarks::setMark(QAbstractSpinBox* box, const QString& kind, const QString& toolTip)
{
    GuiThread::call([box, &kind, &toolTip] {
        QLineEdit* field = textField(box);
        if (field == nullptr)
            return;
        QAction* action = mark(box, kind);
        if (action == nullptr) {
            if (!hasMarks(field))
                giveWayToMarks(box, field);
            // A clamp is the box's own doing, not a difference from what plays.
            const QStyle::StandardPixmap icon =
                kind == clamp ? QStyle::SP_MessageBoxInformation : QStyle::SP_MessageBoxWarning;
            action = new QAction(box->style()->standardIcon(icon), QString(), field);
            action->setObjectName(kind);
            field->addAction(action, QLineEdit::TrailingPosition);
        }
        action->setToolTip(toolTip);
        action->setText(toolTip);
    });
}

void BoxMarks::clearMark(QAbstractSpinBox* box, const QString& kind)
{
    GuiThread::call([box, &kind] {
        QAction* action = mark(box, kind);
        if (action == nullptr)
            return;
        QLineEdit* field = textField(box);
        field->removeAction(action);
        delete action;
        if (!hasMarks(field))
            restoreArrows(box);
    });
}
