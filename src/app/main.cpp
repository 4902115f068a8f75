// The desktop program: the application shell in a GTK window.

#include "shell/ShellMain.h"

int main(int argc, char** argv) {
    return quoravel::shell::runShell(argc, argv, quoravel::shell::ShellConfiguration::forProgram());
}
