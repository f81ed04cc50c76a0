// A library without the service's entry point.

extern "C" __attribute__((visibility("default"))) int SomethingElse() {
  return 1;
}
