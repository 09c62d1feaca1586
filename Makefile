# Front door. On a fresh Debian machine every target installs what it needs.
#   make demo        the tool against two simulated charging cases
#   make test        build and run every test
#   make check-asan  the whole suite under AddressSanitizer + UBSan
#   make check-tsan  the whole suite under ThreadSanitizer
#   make fuzz        each fuzz target for FUZZ_SECONDS (clang, libFuzzer)
#   make bench       benchmarks (a few minutes)
#   make bench-scale the history over 10,000,000 rows (its first run builds the rows)
#   make memcheck    valgrind over a refresh and a burn through the window
#   make check-windows  every product source compiled for Windows (MinGW, syntax only)
#   make package     the .deb files (the tool; box-sim apart in -sim)
#   make package-check  the package installed into a bare Debian 12 root and used there
# QT=6 builds with Qt 6 instead of Qt 5.15 (its packages installed first), in
# folders of its own: `make test QT=6` builds build-qt6 and runs the suite there,
# `make check-asan QT=6` uses build-asan-qt6, `make check-tsan QT=6`
# build-tsan-qt6, `make bench QT=6` the benchmarks of build-qt6. Qt 5.15 stays
# the default, and the released .deb is Qt 5's.
QT ?= 5
ifeq ($(QT),6)
QT_SUFFIX := -qt6
QT_DEPS := WITH_QT6=1
else ifeq ($(QT),5)
QT_SUFFIX :=
QT_DEPS :=
else
$(error QT is 5 or 6, not "$(QT)")
endif
BUILD_DIR ?= build$(QT_SUFFIX)
ASAN_DIR ?= build-asan$(QT_SUFFIX)
TSAN_DIR ?= build-tsan$(QT_SUFFIX)
FUZZ_DIR ?= build-fuzz$(QT_SUFFIX)
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build test bench bench-scale demo check-asan check-tsan check-windows fuzz memcheck install \
        package package-check clean

all: build

deps:
	@$(QT_DEPS) bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) -DUPGRADER_QT=$(QT)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench: build
	@bash scripts/run-benchmarks.sh $(BUILD_DIR)

bench-scale: build
	@bash scripts/run-benchmarks.sh $(BUILD_DIR) scale

demo: build
	@bash scripts/demo.sh $(BUILD_DIR)

check-asan: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DUPGRADER_SANITIZE=ON -DUPGRADER_BENCH=OFF -DUPGRADER_QT=$(QT)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && QT_QPA_PLATFORM=offscreen \
	    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest --output-on-failure -j $(JOBS)

# Qt itself is not instrumented: scripts/tsan.supp silences what happens
# inside its libraries, so a report points at the project's own code.
check-tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DUPGRADER_TSAN=ON -DUPGRADER_BENCH=OFF -DUPGRADER_QT=$(QT)
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && QT_QPA_PLATFORM=offscreen \
	    TSAN_OPTIONS=suppressions=$(CURDIR)/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1 \
	    ctest --output-on-failure -j $(JOBS)

# The Windows branches (Q_OS_WIN) that no build here compiles otherwise.
check-windows:
	@WITH_MINGW=1 bash scripts/install-deps.sh
	@JOBS=$(JOBS) bash scripts/check-windows.sh $(BUILD_DIR)

fuzz:
	@WITH_FUZZ=1 $(QT_DEPS) bash scripts/install-deps.sh
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPGRADER_FUZZ=ON -DUPGRADER_QT=$(QT) \
	    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_decoder fuzz_packer fuzz_package_check
	@bash scripts/run-fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

memcheck: build
	@WITH_VALGRIND=1 bash scripts/install-deps.sh
	@bash scripts/memcheck.sh $(BUILD_DIR)

install: build
	cmake --install $(BUILD_DIR)

package: build
	cd $(BUILD_DIR) && cpack -G DEB

package-check: package
	@WITH_PACKAGE_CHECK=1 bash scripts/install-deps.sh
	@bash scripts/package-check.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)
