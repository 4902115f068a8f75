// The desktop program: the application shell in a GTK window.

#include "client/Deployment.h"
#include "shell/ShellMain.h"

#include <iostream>

int main(int argc, char** argv) {
    // A deployment named for this run is read first, once, for the whole
    // run. One that can't be read stops the program before anything is
    // sent: the stored login belongs to the hosts it names, and must not go
    // to the built-in ones instead.
    auto deployment = quoravel::Deployment::settleForThisRun();
    if (!deployment) {
        std::cerr << "quoravel: " << deployment.error().description << " (named by "
                  << quoravel::Deployment::environmentVariable << "); nothing was sent\n";
        return 1;
    }
    return quoravel::shell::runShell(argc, argv, quoravel::shell::ShellConfiguration::forProgram());
}
