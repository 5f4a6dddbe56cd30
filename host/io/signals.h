// The signal handling of pending files: a SIGINT, SIGTERM or SIGHUP removes
// the named temporaries the process has made (each held in a slot) before the
// process ends as the signal would end it.
#pragma once

#include <signal.h>

#include <string>

namespace pcxhost {

// Installs the handlers, once per process; a signal ignored (under nohup)
// stays ignored.
void installHandlers();

// A slot for one named temporary, waiting while every slot is taken.
int claimSlot();
// The path the slot's signal removes; false when it is too long to hold.
bool markDoomed(int slot, const std::string& path);
// Gives the slot up (-1: none), setting *slot to -1.
void releaseSlot(int* slot);

// Holds back, on this thread, the signals that remove pending files, for a
// step in which the handler cannot name a file that exists (a lock file just
// made, or one whose slot is given up just before it goes): a signal in
// between would leave that file behind. It is taken as the step ends.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

}  // namespace pcxhost
