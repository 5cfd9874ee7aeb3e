#include "platform/vcl/Forms.h"

#include <QCoreApplication>

namespace {
TApplication theApplication;
}
TApplication* Application = &theApplication;

void TApplication::ProcessMessages()
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::processEvents();
}
