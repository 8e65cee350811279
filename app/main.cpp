// k4950-pc-config: the desktop dialog.
#include "app/config_app.h"

int main(int argc, char** argv) { return RunConfigApp(argc, argv); }
