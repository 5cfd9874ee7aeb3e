#pragma once
// The application object. (Grows into the full GUI layer; until the Qt application object
// exists, handling pending messages does nothing.)

class TApplication {
public:
    // Handles the application's pending messages once and returns.
    void ProcessMessages();
};

extern TApplication* Application;
