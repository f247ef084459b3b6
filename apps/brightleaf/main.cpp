// brightleaf: the command line of the panel.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "brightleaf: no command given\n");
  return 2;
}
