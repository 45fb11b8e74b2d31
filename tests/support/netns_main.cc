// Test entry point that runs the tests in a network namespace of their own
// when we are root: the core's fixed local ports are then ours alone, and the
// tests may add interfaces and default routes without touching the host.
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (geteuid() == 0 && !std::getenv("KOVRA_TEST_NETNS")) {
    setenv("KOVRA_TEST_NETNS", "1", 1);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      self[n] = 0;
      std::vector<std::string> args = {"unshare", "-n", "--", "sh", "-c",
                                       "ip link set lo up && exec \"$0\" \"$@\"", self};
      for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
      std::vector<char*> raw;
      for (auto& a : args) raw.push_back(a.data());
      raw.push_back(nullptr);
      execvp("unshare", raw.data());
      std::perror("unshare");
    }
    std::fprintf(stderr, "note: no network namespace; running in the host's\n");
    setenv("KOVRA_TEST_NETNS", "0", 1);
  }
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
