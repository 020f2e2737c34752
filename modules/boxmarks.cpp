#include "boxmarks.h"

#include "guithread.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QLineEdit>
#include <QStyle>

const QString BoxMarks::fit = QStringLiteral("markFit");
const QString BoxMarks::clip = QStringLiteral("markClip");
const QString BoxMarks::clamp = QStringLiteral("markClamp");

namespace {

QLineEdit* textField(const QAbstractSpinBox* box)
{
    return box == nullptr ? nullptr
                          : box->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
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
        textField(box)->removeAction(action);
        delete action;
    });
}
