# The two commands: `make run` and `make test`. Both install what is missing first: `make run`
# only what building and running need (`make deps`), `make test` the test tools too
# (`make deps-test`).
BUILD ?= build
JOBS ?= $(shell nproc)
CONFIG ?= examples/config.yaml

.PHONY: deps deps-test build build-tests run test format-check test-asan test-tsan bench clean \
	fuzz soak install package

deps:
	./scripts/install-deps.sh

deps-test:
	./scripts/install-deps.sh --test

# The program and the command, without the tests.
build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVA_TESTS=OFF -DTOLVA_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS)

# The same build directory with the tests and benchmarks.
build-tests: deps-test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVA_TESTS=ON -DTOLVA_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/tolva-sampler $(CONFIG)

test: build-tests format-check
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) test-asan test-tsan

# Every C and C++ file of ours as the project's .clang-format lays it out.
format-check: deps-test
	git ls-files '*.cpp' '*.hpp' '*.c' | xargs clang-format --dry-run --Werror

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer. The suppressions in
# tests/sanitizers/ name third-party functions (one, libpulse, only by its module), each with the
# report it excuses; nothing of ours is suppressed.
SANITIZER_ENV = LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	TSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1
test-asan: deps-test
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVA_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The thread-heavy tests under ThreadSanitizer; the -R pattern below picks their suites.
TSAN_TESTS = channel_test console_test worker_test start_gate_test spsc_ring_test mixer_test sound_thread_test \
	audio_output_test sound_bank_test bank_play_test gamepad_thread_test sound_level_test sounding_sinks_test \
	background_loudness_test background_preparation_test control_thread_test window_test \
	midi_notes_test midi_thread_test config_watch_test background_set_load_test loudness_cache_test
# The window's tests run with llvmpipe's rasterizer threads off (LP_NUM_THREADS=0): Mesa's own
# threads synchronise through futexes ThreadSanitizer cannot see, and Mesa has no symbols to name
# in a suppression. Our threads (the main thread and the window's render thread) stay checked.
test-tsan: deps-test
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVA_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	$(SANITIZER_ENV) LP_NUM_THREADS=0 ctest --test-dir build-tsan --output-on-failure -j $(JOBS) \
		-R '^(Channel|Console|Worker|StartGate|SpscRing|Mixer|Cursor|SoundThread|SoundWorker|AudioOutput|SoundBank|GamepadThread|SoundLevel|SoundingSinks|BackgroundLoudness|BackgroundPreparation|ControlThread|MidiNotes|MidiThreadTest|WindowTest|Signals/WindowSignalTest|ConfigWatch|BackgroundSetLoad|LoudnessCache)'

bench: build-tests
	./scripts/install-deps.sh --test ffmpeg hydrogen-drumkits
	./scripts/run-benchmarks.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-release build-package

# Installs the program, its menu entry, icon, manual page and example under PREFIX (staged
# under DESTDIR when set), from a release build without tests.
PREFIX ?= /usr/local
install: deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
		-DTOLVA_TESTS=OFF -DTOLVA_BENCH=OFF
	cmake --build build-release -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install build-release --strip

# The Debian package build-package/tolva-sampler_<version>_<arch>.deb, built with Debian's
# hardening flags and checked with lintian.
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package: deps
	cmake -S . -B build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
		-DTOLVA_TESTS=OFF -DTOLVA_BENCH=OFF \
		-DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)"
	cmake --build build-package -j $(JOBS)
	cd build-package && cpack -G DEB
	lintian --fail-on error build-package/tolva-sampler_*.deb

# A fuzz campaign of SECONDS seconds per target (clang's libFuzzer).
SECONDS ?= 60
fuzz: deps
	./scripts/fuzz.sh $(SECONDS)

# 1 000 000 play requests from three threads through the real sound worker (SDL's dummy driver).
soak: build-tests
	./$(BUILD)/bench/soak_bench
