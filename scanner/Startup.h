#pragma once
// The start-up and end of qwn around its message loop, written once for the program file and
// for what drives qwn's windows as the program does (the scan driver, the tests).

// Initialises the application, sets its title "Quillon" and creates Form1 (the main form),
// Form2, Form3, Form4 and Form5 in this order. The message loop then shows Form1, whose show
// loads the settings into Form4.
void StartQwn();

// After the message loop: waits for the window workers, so that hits still pending are carried
// out while the settings window that decides them exists. The forms are released after this.
void EndQwn();
