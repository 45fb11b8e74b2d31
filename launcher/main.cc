/*
 * Runs the application and exits with its run status or recorded failure.
 */
#include "launcher/my_application.h"

int main(int argc, char** argv) {
  g_autoptr(MyApplication) app = my_application_new();
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  if (status == 0) status = my_application_failure_status(app);
  return status;
}
