#include "app/notice.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>

namespace {

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void showQtMessageBox(std::string_view text, std::string_view caption) {
    QMessageBox box(QMessageBox::NoIcon, fromUtf8(caption), fromUtf8(text), QMessageBox::Ok);
    // A message box is made modal to the whole application, which would hold the main window's
    // close button and menu until it is dismissed. Setting the modality resets the window's
    // flags: the flag follows it.
    box.setWindowModality(Qt::NonModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // A loop of its own rather than exec(), which would make the box modal again. It also ends
    // when the program is asked to quit.
    QEventLoop dismissed;
    QObject::connect(&box, &QDialog::finished, &dismissed, &QEventLoop::quit);
    box.show();
    box.activateWindow();
    dismissed.exec();
}

void dismissNotices() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) box->close();
    }
}
