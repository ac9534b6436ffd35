# Entry points for people and CI. Every target installs what it needs first.
BUILD_DIR ?= build/test
BENCH_DIR ?= build/bench
TSAN_DIR ?= build/tsan
RELEASE_DIR ?= build/release
FUZZ_DIR ?= build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 4
JOBS ?= $(shell nproc)

# The test build's sanitizers: address (AddressSanitizer with
# UndefinedBehaviorSanitizer) or none. Sanitized, the test build compiles
# for some 45 CPU-minutes and its suite takes 35 more; without them, 30 and
# 14. A machine of fewer than 8 cores builds and runs the suite without
# sanitizers, so that two cores have it done in under 25 minutes (sanitized,
# 40); a larger one, CI's among them, runs it sanitized. Either runs the
# other with `make test SANITIZE=address` or `SANITIZE=none`.
SANITIZE ?= $(shell if [ $$(nproc) -lt 8 ]; then echo none; else echo address; fi)

# Most of a test's time goes to waiting on its peers (the programs it starts,
# a display, a deadline), not to its own work: a machine of few cores runs
# more tests at once than it has cores. On 2 cores the sanitized suite keeps
# both busy with 4 at a time (18 minutes, as with 6); the unsanitized one
# took 9.2 minutes with 4 and 7.7 with 6.
TEST_JOBS ?= $(shell n=$$(nproc); if [ $$n -ge 8 ]; then echo $$n; \
	elif [ "$(SANITIZE)" = none ]; then echo $$((n * 3)); else echo $$((n * 2)); fi)

# Where `make run` installs: the system's prefix as root; otherwise a prefix
# in the user's home, where the install is unsigned (development mode).
ifeq ($(shell id -u),0)
RUN_PREFIX ?= /usr/local
else
RUN_PREFIX ?= $(HOME)/.local
endif

.PHONY: all deps configure build test tsan run bench fuzz screenshots format clean

all: test

deps:
	./scripts/install-deps.sh

# The test build compiles with clang: its sanitized code comes out of the
# compiler in about half the time GCC takes (a whole test build, 24 minutes
# of CPU instead of 40). The release, benchmark and ThreadSanitizer builds
# keep the system's default compiler, GCC, so both compile every file.
TEST_COMPILERS ?= -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_TEST_BUILD=ON \
		-DQUORVEL_SANITIZER=$(SANITIZE) $(TEST_COMPILERS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The suite, then the most its run held at once in its folders on disk and
# in memory (what TestRun.Cleanup wrote).
test: build
	@status=0; ctest --test-dir $(BUILD_DIR) -j $(TEST_JOBS) --output-on-failure --timeout 300 || status=$$?; \
	cat $(BUILD_DIR)/test-run-disk-use.txt 2>/dev/null; exit $$status

# The tests that start threads or processes, under ThreadSanitizer.
tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_TEST_BUILD=ON \
		-DQUORVEL_SANITIZER=thread
	cmake --build $(TSAN_DIR) -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 $$TSAN_OPTIONS" \
		ctest --test-dir $(TSAN_DIR) -L threads -j $(JOBS) --output-on-failure --timeout 300

# Builds and installs the release configuration, then runs the bridge and
# the SSH agent roles in the foreground. A role runs only when the service
# manager started it, so quorvel-foreground has each adopted by process 1
# (or the user's systemd) as a service would be, shows its log here and
# stops it on Ctrl-C (the agent's runner when the bridge's ends). The app
# starts once the bridge answers: its main window where a display answers,
# and its MCP manager (quorvel mcp start in another shell), without
# registering the services run here.
run: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TEST_BUILD=OFF \
		-DCMAKE_INSTALL_PREFIX=$(RUN_PREFIX)
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	cmake --install $(RELEASE_DIR)
	@# Behind the boundary a root install draws, the agent's socket lies in
	@# the install's socket folder, where no program of the user can take it.
	@if [ "$$(id -u)" = 0 ]; then \
		socket="$${QUORVEL_SOCKET_FOLDER:-/var/lib/quorvel-sockets}/Quorvel.SSHAgent.0.sock"; \
	else socket="$(HOME)/.quorvel/agent.sock"; fi; \
	echo "The SSH agent serves $$socket; point SSH clients at it with:"; \
	echo "    export SSH_AUTH_SOCK=$$socket"
	QUORVEL_ROLE=ssh-agent $(RELEASE_DIR)/Tools/foreground/quorvel-foreground \
		$(RUN_PREFIX)/libexec/quorvel/quorvel-headless & agent=$$!; \
	( until $(RUN_PREFIX)/bin/quorvel ping >/dev/null 2>&1; do sleep 0.5; done; \
	  exec env QUORVEL_SKIP_RUNTIME_SERVICES=1 $(RUN_PREFIX)/bin/quorvel-app ) & app=$$!; \
	trap 'kill $$app $$agent 2>/dev/null; wait $$app $$agent' EXIT INT TERM; \
	QUORVEL_ROLE=bridge $(RELEASE_DIR)/Tools/foreground/quorvel-foreground \
		$(RUN_PREFIX)/libexec/quorvel/quorvel-headless

# The benchmarks need an optimised build without sanitizers: a folder of their own.
# Every benchmark runs as the user who started this, each in a home of its
# own and on an X server of its own where it draws, whatever an earlier one
# did; the target ends with one table of every figure (its value, floor,
# ratio, target and verdict) and fails naming the figures that missed their
# targets and the benchmarks that did not finish (bench/run-all.sh).
bench:
	./scripts/install-deps.sh --bench
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TEST_BUILD=OFF -DQUORVEL_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	bench/run-all.sh $(BENCH_DIR)

# Every libFuzzer program, built with Debian's clang (which the dependency
# script installs with its libFuzzer runtime), run FUZZ_SECONDS each on a copy of
# its corpus, FUZZ_JOBS at a time; each one's executions are printed, and a
# finding fails the target (its input kept in $(FUZZ_DIR)/findings).
fuzz:
	./scripts/install-deps.sh
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DQUORVEL_TEST_BUILD=OFF -DQUORVEL_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target quorvel_fuzzers
	scripts/run-fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The README's pictures of the approval panels, the main window, its lock
# screen, the first-run guide and the account list, taken from an X server
# of their own.
screenshots: build
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quorvel-screenshot-programs
	xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
		$(BUILD_DIR)/KeysteadUI/quorvel-panel-screenshots docs/screenshots
	xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
		$(BUILD_DIR)/KeysteadUI/quorvel-ssh-panel-screenshots docs/screenshots
	xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
		$(BUILD_DIR)/KeysteadUI/quorvel-appshell-screenshots docs/screenshots
	xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
		$(BUILD_DIR)/KeysteadUI/quorvel-settings-screenshots docs/screenshots
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/KeysteadUI/quorvel-account-list-screenshots docs/screenshots
	xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
		$(BUILD_DIR)/KeysteadUI/quorvel-vault-list-screenshots docs/screenshots
	xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
		$(BUILD_DIR)/KeysteadUI/quorvel-vault-browser-controls-screenshots docs/screenshots
	xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
		$(BUILD_DIR)/KeysteadUI/quorvel-vault-import-screenshots docs/screenshots
	xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
		$(BUILD_DIR)/KeysteadUI/quorvel-mcp-manager-screenshots docs/screenshots
	xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
		$(BUILD_DIR)/KeysteadUI/quorvel-control-center-screenshots docs/screenshots
	xvfb-run -a -s "-screen 0 1280x1300x24 -nolisten tcp" \
		$(BUILD_DIR)/KeysteadUI/quorvel-access-center-screenshots docs/screenshots
	xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
		$(BUILD_DIR)/KeysteadUI/quorvel-agent-activity-screenshots docs/screenshots
	xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
		$(BUILD_DIR)/KeysteadUI/quorvel-workspace-center-screenshots docs/screenshots
	xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
		$(BUILD_DIR)/KeysteadUI/quorvel-audit-log-screenshots docs/screenshots
	@# The installed app's codes section and account forms as their walks leave them (as root; skipped otherwise).
	QUORVEL_SCREENSHOTS=$(abspath docs/screenshots) ctest --test-dir $(BUILD_DIR) -R "AccountListWalk|InstalledAccountFormsWalk|VaultDetailWalk" --output-on-failure
	@# The installed app's Remote Approval card as its walk with the test phone leaves it (as root; skipped otherwise).
	QUORVEL_SCREENSHOTS=$(abspath docs/screenshots) ctest --test-dir $(BUILD_DIR) -R "InstalledRemoteApprovalWalk" --output-on-failure
	@# The installed app's agent activity pane as its walk leaves it (as root; skipped otherwise).
	QUORVEL_SCREENSHOTS=$(abspath docs/screenshots) ctest --test-dir $(BUILD_DIR) -R "InstalledActivityPaneWalk" --output-on-failure
	@# The vault sync sheet, offscreen.
	QUORVEL_SCREENSHOTS=$(abspath docs/screenshots) ctest --test-dir $(BUILD_DIR) -R "WorkspaceSyncSheetTest" --output-on-failure
	@# The installed app's Access Center as its walk leaves it: grants, an SSH request, an incident, an MCP admission renewed, a terminal's CLI session revoked, revoke all asked and done (as root; skipped otherwise).
	QUORVEL_SCREENSHOTS=$(abspath docs/screenshots) ctest --test-dir $(BUILD_DIR) -R "InstalledAccessCenterWalk" --output-on-failure
	@# The installed app's access lists as their walk leaves them (as root; skipped otherwise).
	QUORVEL_SCREENSHOTS=$(abspath docs/screenshots) ctest --test-dir $(BUILD_DIR) -R "InstalledAccessListsWalk" --output-on-failure
	@# The installed app's Access Center with an MCP HTTP grant of the proxy, opened and revoked (as root; skipped otherwise).
	QUORVEL_SCREENSHOTS=$(abspath docs/screenshots) ctest --test-dir $(BUILD_DIR) -R "InstalledMCPHTTPWalk.TheProxysHTTPGrant" --output-on-failure
	@# The setup sheet's review and selection editor, offscreen.
	QUORVEL_SCREENSHOTS=$(abspath docs/screenshots) ctest --test-dir $(BUILD_DIR) -R "WorkspaceSetupSheetTest" --output-on-failure
	@# The secret binding sheet, offscreen.
	QUORVEL_SCREENSHOTS=$(abspath docs/screenshots) ctest --test-dir $(BUILD_DIR) -R "WorkspaceEnvBindingSheetTest" --output-on-failure
	@# The reset wizard's sheet, in reset and in delete mode, offscreen.
	QUORVEL_SCREENSHOTS=$(abspath docs/screenshots) ctest --test-dir $(BUILD_DIR) -R "WorkspaceResetSheet" --output-on-failure
	@# The installed app's workspace wizards, each step of a setup, a reset and a sync (as root; skipped otherwise).
	QUORVEL_SCREENSHOTS=$(abspath docs/screenshots) ctest --test-dir $(BUILD_DIR) -R "InstalledWorkspaceWizardWalk" --output-on-failure
	@# The installed app's Workspace Center as its walk leaves it, the selected folder's Open popover among them (as root; skipped otherwise).
	QUORVEL_SCREENSHOTS=$(abspath docs/screenshots) ctest --test-dir $(BUILD_DIR) -R "InstalledWorkspaceCenterWalk" --output-on-failure

format:
	git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' '*.h' '*.c' | xargs -r clang-format -i

clean:
	rm -rf build
