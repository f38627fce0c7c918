# Thin driver over CMake; see README.md.  Every tree is built with clang,
# ld.lld and llvm-ar (cmake/llvm-toolchain.cmake).
#   make            build the release tree (build/, programs in build/bin/)
#   make check      install what is missing, build the release and the
#                   sanitizer tree, run every test in both
#   make demo       install what is missing, build, run the programs on samples
#   make install PREFIX=/opt/korvel
#   make bench      run the benchmarks of bench/
#   make fuzz       build the fuzz targets and run each for
#                   FUZZ_SECONDS (default 60)

BUILD   ?= build
ASAN    ?= build-asan
FUZZTREE ?= build-fuzz
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=

.PHONY: all build asan check demo install bench fuzz bootstrap clean

all: build

bootstrap:
	@scripts/bootstrap

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_WERROR=ON $(CMAKE_FLAGS)

$(ASAN)/build.ninja:
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=ON -DKORVEL_WERROR=ON $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

asan: $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)

# Both trees are always tested; the run fails if either fails.
check: bootstrap
	@$(MAKE) --no-print-directory build asan
	@rc=0; \
	echo "== tests: release tree ($(BUILD))"; \
	(cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600) || rc=1; \
	echo "== tests: sanitizer tree ($(ASAN))"; \
	(cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 900) || rc=1; \
	if [ $$rc -ne 0 ]; then echo "make check: FAILED"; else echo "make check: all tests passed in both trees"; fi; \
	exit $$rc

demo: bootstrap
	@$(MAKE) --no-print-directory build
	@scripts/demo $(BUILD)/bin

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

bench: build
	@bench/run $(BUILD)/bin

fuzz: bootstrap
	@test -f $(FUZZTREE)/build.ninja || cmake -S . -B $(FUZZTREE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKORVEL_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZTREE) -j $(JOBS)
	fuzz/run $(FUZZTREE) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZTREE)
