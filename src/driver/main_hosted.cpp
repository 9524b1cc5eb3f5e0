// The top of the extractor built on a C library (the sanitizer builds).
#include "driver/driver.h"

int main(int argc, char** argv, char** environment) {
    return RunExtractor(argc, argv, environment);
}
