#include "app/notice.h"

#include <QApplication>
#include <QMessageBox>

namespace {

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void showQtMessageBox(std::string_view text, std::string_view caption) {
    QMessageBox box(QMessageBox::NoIcon, fromUtf8(caption), fromUtf8(text), QMessageBox::Ok);
    // Setting the modality resets the window's flags: the flag follows it.
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.show();
    box.activateWindow();
    box.exec();
}
