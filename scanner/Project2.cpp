// The program qwn: the on-demand scanner.

#include "platform/vcl/Forms.h"
#include "scanner/Startup.h"

int main()
{
    StartQwn();
    Application->Run();
    EndQwn();
    return 0;
}
