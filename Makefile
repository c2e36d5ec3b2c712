# Quick start: `make run` and `make test`. Thin lines over CMakePresets.json: every
# build fact (folders, compilers, flags, sources, tests, fuzz targets) is in CMake.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# FUZZ_SECONDS (default 60) and DESTDIR reach CMake's scripts through the environment.

.PHONY: all build run test check-sanitize check-tsan demo fuzz bench bench-deps clean

all: build

build:
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# Lists, tests and extracts the demo archive into a temporary folder, removed afterwards.
run: build
	cmake --build --preset release --target run

test: build
	ctest --preset release -j $(JOBS)

check-sanitize:
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# The C API's thread tests under ThreadSanitizer: only they and what they read are built.
check-tsan:
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# Rewrites examples/demo.vev with the test-support writer and encoders (the same bytes).
demo: build
	cmake --build --preset release --target demo

# libFuzzer targets with ASan and UBSan, side by side; each runs FUZZ_SECONDS from its kept inputs.
fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)

# deded t and x beside gzip, pigz, libdeflate, cat, cp and tar, then vevtool beside deded,
# then vevtool's threads inside one archive, then vevtool repair; writes bench/RESULTS.md.
bench:
	JOBS=$(JOBS) bench/run.sh
	JOBS=$(JOBS) bench/vevtool.sh
	JOBS=$(JOBS) bench/vevtool_jobs.sh
	JOBS=$(JOBS) bench/vevtool_convert.sh
	JOBS=$(JOBS) bench/mount.sh
	JOBS=$(JOBS) bench/repair.sh

# The Debian packages that `make bench` uses.
bench-deps:
	apt-get install -y hyperfine libdeflate-tools pigz jlha-utils || \
	  (apt-get update && apt-get install -y hyperfine libdeflate-tools pigz jlha-utils)

# Removes the build folder of every preset.
clean:
	cmake -P cmake/clean.cmake

# --- Install and packages ---
PREFIX ?= /usr/local
.PHONY: install uninstall package

# bin/deded and bin/vevtool, their man pages, vevtool's bash completion,
# share/doc/deded/ and libvev (see README, Install) under DESTDIR and PREFIX.
install: build
	cmake --preset release -DCMAKE_INSTALL_PREFIX="$(PREFIX)"
	cmake --build --preset release --target install

# Removes the files of the last install, as the build's install_manifest.txt lists them;
# give the DESTDIR of that install (without it, or with another, nothing is removed).
uninstall:
	cmake --build --preset release --target uninstall

# deded_, libvev1_ and libvev-dev_<version>_<arch>.deb, python3-vev_<version>_all.deb and
# deded-<version>-Linux.tar.gz in build/, and
# deded-<version>-windows-x86_64.zip beside them where MinGW-w64 is installed, with its
# scoop (deded.json) and winget (DEDED.DEDED.yaml) manifests.
WINDOWS_BUILD ?= build-windows
package: build
	cmake --build --preset release --target package
	@if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then \
	  cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_BUILD_TYPE=Release -DDEDED_TESTS=OFF \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/x86_64-w64-mingw32.cmake && \
	  cmake --build $(WINDOWS_BUILD) -j $(JOBS) && (cd $(WINDOWS_BUILD) && cpack) && \
	  cp $(WINDOWS_BUILD)/deded-*-windows-x86_64.zip $(WINDOWS_BUILD)/deded.json $(WINDOWS_BUILD)/DEDED.DEDED.yaml build/; \
	else echo "No Windows .zip: g++-mingw-w64-x86-64-posix is not installed"; fi

# arm64 and s390x builds with the suite under qemu-user, deded.exe checked under
# wine; installs the cross compilers, qemu-user and wine when missing.
.PHONY: cross
cross:
	JOBS=$(JOBS) .ci/cross

# --- Web page (web/): a local page over the npm package's WebAssembly decoder ---
.PHONY: web web-serve web-test web-screenshot web-bench
WEB_PORT ?= 8080

# Builds web/dist/: the page and the package's browser files, its wasm built with
# Debian's emscripten (installed when missing).
web:
	JOBS=$(JOBS) web/build.sh

# Serves web/dist/ at http://127.0.0.1:$(WEB_PORT)/ until interrupted.
web-serve: web
	node web/tools/serve.mjs $(WEB_PORT)

# The page in headless Chromium, compared with the native deded and vevtool.
web-test: build web
	cmake --build --preset release --target web-test

# Regenerates web/screenshot.png: the page with the demo archive listed and tested.
web-screenshot: build web
	cmake --build --preset release --target web-screenshot

# The package's test of 50 MiB archives in the page and in Node against native deded t, and
# the page's peak memory testing a 2 GiB File; writes bench/WEB_RESULTS.md.
web-bench: build web
	bench/web.sh

# --- The npm package (bindings/js): libvev in WebAssembly in a worker, for Node and browsers ---
.PHONY: js js-test

# Builds bindings/js/dist/ with Debian's emscripten (installed when missing).
js:
	JOBS=$(JOBS) bindings/js/build.sh

# The Node tests, the browser test in Debian's Chromium, the size budget, and the
# packed tarball installed and used in a scratch project.
js-test: build js
	cmake --build --preset release --target js-test
