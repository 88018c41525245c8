#pragma once

/**
    Sends the messages of the JACK client library to the application log instead of the terminal.

    Left alone, libjack prints its errors on stderr: where no JACK server runs, every look for JACK
    devices (each device scan, each capture device list) prints "Cannot connect to server socket"
    and its companions, which read like a failure of the application. Call before a JACK device type
    is made; the first call installs the handlers, later calls do nothing. Thread-safe. JUCE puts its
    own (silent) handler in place once a JACK client has opened.
*/
void routeJackMessagesToTheLog();
