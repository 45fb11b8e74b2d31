// Test entry point for groups that open the core's fixed local ports or add
// interfaces and routes: as root they run in a network namespace of their
// own, so the ports, the loopback interface and the routing table are theirs
// alone and the host is left untouched; otherwise the CTest locks keep them
// apart from the other users of the ports. KOVRA_TEST_NETNS tells the tests
// which it is ("1" inside a namespace, "0" when unshare failed as root).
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
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      self[n] = 0;
      // The executable's path travels as $0, never inside the shell text.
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
