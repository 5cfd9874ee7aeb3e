# make test: installs what is missing (as root), builds and runs every test.
# make run:  builds and starts qwn from build/bin beside its sample data files.
# make bench: builds and runs the benchmarks (bench/run-bench.py); make bench-tiny: once, tiny.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
JOBS       ?= $(shell nproc)
PACKAGES   := g++ cmake make libgtest-dev libgmock-dev qt6-base-dev qt6-qpa-plugins \
              fonts-dejavu-core libgl-dev

.PHONY: all deps configure build test test-sanitize run bench bench-tiny clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    if [ "$$(id -u)" = 0 ]; then \
	        echo "installing:" $$missing; \
	        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	    else \
	        echo "missing Debian packages:" $$missing "(run make as root, or install them)"; exit 1; \
	    fi; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQWN_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

run: build
	@if [ -x $(BUILD)/bin/qwn ]; then \
	    if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then cd $(BUILD)/bin && ./qwn; \
	    else $(BUILD)/bin/scan-driver --folder "$$(pwd)/$(BUILD)/bin/demo"; fi; \
	else echo "qwn is not built yet"; fi

# The project against md5sum over the same files; its corpus lives in a temporary folder.
bench: build
	python3 bench/run-bench.py $(BUILD)/bin

bench-tiny: build
	python3 bench/run-bench.py $(BUILD)/bin --tiny

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
