#ifndef TERVANE_MODULES_INTEGERSPINBOX_H
#define TERVANE_MODULES_INTEGERSPINBOX_H

#include <QSpinBox>

// A whole-number box (millivolts, decimals) that refuses a number typed with a separator: a
// plain QSpinBox reads "," (or the locale's group separator) as a group separator and drops it,
// so that "1,5" becomes 15 mV. Here such a text is never taken: the box keeps the value it held
// before the typing began (not "1", which it would take on the way), Enter applies that value,
// and leaving the box shows it again.
class IntegerSpinBox : public QSpinBox
{
    Q_OBJECT

public:
    explicit IntegerSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool holdsSeparator(const QString& text) const;

    bool typing = false; // keys pressed since the last editingFinished
    int valueBeforeTyping = 0;
};

#endif // TERVANE_MODULES_INTEGERSPINBOX_H
