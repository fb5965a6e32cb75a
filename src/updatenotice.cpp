/*
 * Shows an information notice, either through the presenter installed with setPresenter or, when
 * none is set, as a modal message box whose run counts as a nested wait.
 */
#include "updatenotice.h"

#include "util/nestedwait.h"

#include <QDebug>
#include <QMessageBox>

void UpdateNotice::show(const QString& text)
{
    qDebug().noquote() << Q_FUNC_INFO << text;
    if (presenter()) {
        presenter()(text);
        return;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("OSTREL Client Software"), text, QMessageBox::Ok);
    const NestedWait wait;
    box.exec();
}

void UpdateNotice::setPresenter(const Presenter& presenter)
{
    UpdateNotice::presenter() = presenter;
}

UpdateNotice::Presenter& UpdateNotice::presenter()
{
    static Presenter instance;
    return instance;
}
