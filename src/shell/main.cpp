/*
 * Enters the program only if the platform starts; otherwise returns UnusableSettingStatus.
 */
#include "platform/startup.h"
#include "shell/program.h"

int main() {
    if (!taprix::start_platform_from_environment()) return taprix::UnusableSettingStatus;
    taprix::run_program();
}
