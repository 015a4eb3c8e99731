#!/usr/bin/env bash
# A headless Wayland session for tests that record the screen through the
# xdg ScreenCast portal and PipeWire: a private D-Bus session bus, sway
# (headless, pixman), PipeWire + WirePlumber, xdg-desktop-portal-wlr and
# xdg-desktop-portal. No display, GPU or user session is needed or touched.
#
# Usage:
#   rig.sh start DIR          bring it up with DIR as state folder; prints the
#                             client environment (export lines), also in DIR/env
#   rig.sh stop DIR           end everything start launched; harmless if idle
#   rig.sh run DIR -- CMD...  start, run CMD in the client environment, stop;
#                             exits with CMD's status
#
# Settings: RIG_RESOLUTION (1280x720), RIG_BACKGROUND (#204060),
# RIG_MONITOR=1 (dbus-monitor of the rig's bus into DIR/log/bus.log),
# RIG_NO_SHIM=1 (run xdg-desktop-portal-wlr without the workaround library).
#
# In DIR: env, log/ (one log per program), run/ (the client's
# XDG_RUNTIME_DIR), sway/ (compositor config and, as root, its runtime
# folder), data/ (XDG_DATA_HOME of the daemons; the permission store keeps
# restore tokens in data/flatpak/db). run/ and sway/ may be symlinks to
# /tmp/lumivex-rig.* folders (listed in DIR/outside): sockets need short
# paths, and as root sway runs as "nobody", which must be able to reach them.
#
# Packages (installed by the project's set-up script, never by this one):
#   sway swaybg dbus-daemon dbus-bin libglib2.0-bin pipewire pipewire-bin
#   wireplumber xdg-desktop-portal xdg-desktop-portal-wlr gcc libc6-dev
#   util-linux; for rig_selftest.sh also grim python3 python3-gi
#   gir1.2-glib-2.0.
set -euo pipefail

# Set only in the environment of what start launches; stop finds them by it.
TOKEN_VAR=LUMIVEX_RIG_TOKEN
unset "$TOKEN_VAR"

SELF=$(readlink -f "${BASH_SOURCE[0]}")
RESOLUTION=${RIG_RESOLUTION:-1280x720}
BACKGROUND=${RIG_BACKGROUND:-#204060}
OUTPUT=HEADLESS-1
START_LIMIT_S=30

log() { printf 'rig.sh: %s\n' "$*" >&2; }

usage() {
	sed -n '2,/^$/s/^# \{0,1\}//p' "$SELF" >&2
	exit 2
}

set_dir() {
	[[ -n ${1:-} ]] || usage
	[[ ${2:-} == create ]] && mkdir -p "$1"
	DIR=$(readlink -m "$1")
	LOGS=$DIR/log
	RUN=$DIR/run
	SWAY=$DIR/sway
	BUS=unix:path=$RUN/bus
}

# ------------------------------------------------------------ packages

check_packages() {
	local -a missing=()
	local entry what pkg
	for entry in sway:sway swaybg:swaybg dbus-daemon:dbus-daemon dbus-monitor:dbus-bin \
		gdbus:libglib2.0-bin pipewire:pipewire-bin pw-dump:pipewire-bin \
		/usr/share/pipewire/pipewire.conf:pipewire wireplumber:wireplumber \
		/usr/libexec/xdg-desktop-portal:xdg-desktop-portal \
		/usr/libexec/xdg-permission-store:xdg-desktop-portal \
		/usr/libexec/xdg-desktop-portal-wlr:xdg-desktop-portal-wlr \
		gcc:gcc /usr/include/dlfcn.h:libc6-dev setpriv:util-linux; do
		what=${entry%%:*} pkg=${entry#*:}
		if [[ $what == /* ]]; then [[ -e $what ]] && continue
		else command -v "$what" >/dev/null && continue; fi
		[[ " ${missing[*]} " == *" $pkg "* ]] || missing+=("$pkg")
	done
	if ((${#missing[@]})); then
		log "missing packages: ${missing[*]}"
		exit 2
	fi
}

# ---------------------------------------------------- process bookkeeping

# Live processes carrying this rig's token (zombies cannot be signalled).
rig_pids() {
	local token=$1 d st
	for d in /proc/[0-9]*; do
		grep -qzx "$TOKEN_VAR=$token" "$d/environ" 2>/dev/null || continue
		st=$(cat "$d/stat" 2>/dev/null) || continue
		st=${st##*) }
		[[ ${st%% *} == Z ]] || echo "${d#/proc/}"
	done
}

stop_rig() {
	local quiet=${1:-} token sig i
	local -a left=()
	# The watchdog knows the token even when DIR went first (a test harness
	# that removes its temporary folder on the way out).
	if token=$(cat "$DIR/token" 2>/dev/null) || token=${RIG_STOP_TOKEN:-${TOKEN:-}}; [[ -n $token ]]; then
		for sig in TERM KILL; do
			mapfile -t left < <(rig_pids "$token")
			((${#left[@]})) || break
			[[ $sig == TERM ]] || log "killing what did not end: ${left[*]}"
			kill -"$sig" "${left[@]}" 2>/dev/null || true
			for ((i = 0; i < 50; i++)); do
				mapfile -t left < <(rig_pids "$token")
				((${#left[@]})) || break
				sleep 0.1
			done
		done
		if ((${#left[@]})); then
			log "still running after stop: ${left[*]}"
			return 1
		fi
	elif [[ -z $quiet ]]; then
		log "nothing runs in $DIR"
	fi
	# Sockets and runtime folders; configs and logs stay for a post-mortem.
	local d
	if [[ -f $DIR/outside ]]; then
		while read -r d; do
			[[ $d == /tmp/lumivex-rig.* ]] && rm -rf "$d"
		done <"$DIR/outside"
	fi
	rm -rf "$DIR/run" "$DIR/sway"
	rm -f "$DIR/token" "$DIR/env" "$DIR/outside"
}

# ------------------------------------------------------- generated files

# make_dir PATH MODE [nobody]: a folder at PATH, or, when its path is too
# long for sockets or (as root, with "nobody") the compositor's user cannot
# reach it, one under /tmp that PATH links to.
make_dir() {
	local path=$1 mode=$2 real
	if ((${#path} > 70)) || { [[ ${3:-} == nobody ]] && ! as_nobody test -x "$DIR"; }; then
		real=$(mktemp -d /tmp/lumivex-rig.XXXXXX)
		echo "$real" >>"$DIR/outside"
		chmod "$mode" "$real"
		ln -sfn "$real" "$path"
	else
		mkdir -m "$mode" "$path"
	fi
}

as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

write_files() {
	local cfg=$DIR/config svc=$DIR/data/dbus-1/services
	mkdir -p "$LOGS" "$cfg/xdg-desktop-portal-wlr" "$cfg/wireplumber/main.lua.d" \
		"$cfg/wireplumber/bluetooth.lua.d" "$svc" "$DIR/home" "$DIR/state" "$DIR/cache" "$DIR/lib"
	make_dir "$RUN" 0700
	if ((EUID == 0)); then make_dir "$SWAY" 0755 nobody; else make_dir "$SWAY" 0755; fi
	# From here on the real paths, which the compositor's user can reach.
	RUN=$(readlink -f "$RUN") SWAY=$(readlink -f "$SWAY")
	BUS=unix:path=$RUN/bus
	SWAY_RUN=$RUN
	if ((EUID == 0)); then
		SWAY_RUN=$SWAY/run
		mkdir -m 0700 "$SWAY_RUN"
		chown nobody:nogroup "$SWAY_RUN"
	fi

	cat >"$SWAY/config" <<-EOF
		output $OUTPUT resolution $RESOLUTION position 0 0 bg $BACKGROUND solid_color
		xwayland disable
		default_border none
		default_floating_border none
		focus_follows_mouse no
	EOF
	chmod 0644 "$SWAY/config"
	if ((EUID == 0)) && ! as_nobody test -r "$SWAY/config" -a -w "$SWAY_RUN"; then
		log "the nobody account cannot reach $SWAY"
		return 1
	fi

	# No chooser dialog: Start() takes this output at once.
	cat >"$cfg/xdg-desktop-portal-wlr/config" <<-EOF
		[screencast]
		chooser_type=none
		output_name=$OUTPUT
	EOF

	# No sound cards, cameras or Bluetooth in a test session.
	cat >"$cfg/wireplumber/main.lua.d/60-rig.lua" <<-'EOF'
		alsa_monitor.enabled = false
		v4l2_monitor.enabled = false
		libcamera_monitor.enabled = false
	EOF
	cat >"$cfg/wireplumber/bluetooth.lua.d/60-rig.lua" <<-'EOF'
		bluez_monitor.enabled = false
	EOF

	# Our service folder comes first, then the system's (where the permission
	# store that keeps restore tokens is found). The portal is started by
	# start only: activating it too could give two instances. Services the
	# session does not need fail at once instead of hanging or mounting FUSE.
	cat >"$DIR/bus.conf" <<-EOF
		<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
		 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
		<busconfig>
		  <type>session</type>
		  <keep_umask/>
		  <listen>$BUS</listen>
		  <auth>EXTERNAL</auth>
		  <servicedir>$svc</servicedir>
		  <servicedir>/usr/share/dbus-1/services</servicedir>
		  <policy context="default">
		    <allow send_destination="*" eavesdrop="true"/>
		    <allow eavesdrop="true"/>
		    <allow own="*"/>
		  </policy>
		  <limit name="service_start_timeout">10000</limit>
		</busconfig>
	EOF
	local name
	for name in org.freedesktop.portal.Desktop org.freedesktop.portal.Documents org.a11y.Bus; do
		printf '[D-BUS Service]\nName=%s\nExec=/bin/false\n' "$name" >"$svc/$name.service"
	done
	printf '[D-BUS Service]\nName=org.freedesktop.impl.portal.desktop.wlr\nExec=/usr/bin/env %s /usr/libexec/xdg-desktop-portal-wlr -c %s\n' \
		"$(xdpw_preload)" "$cfg/xdg-desktop-portal-wlr/config" \
		>"$svc/org.freedesktop.impl.portal.desktop.wlr.service"
}

xdpw_needs_shim() {
	[[ ${RIG_NO_SHIM:-0} != 1 ]] &&
		[[ $(dpkg-query -W -f='${Version}' xdg-desktop-portal-wlr 2>/dev/null) == 0.7.* ]]
}

xdpw_preload() {
	if xdpw_needs_shim; then echo "LD_PRELOAD=$DIR/lib/xdpw-shm-shim.so"; else echo "RIG_NO_SHIM=1"; fi
}

# Preloaded into xdg-desktop-portal-wlr 0.7 only. That version cannot cast
# from a compositor without DMA-BUF (pixman, no GPU): Start() fails with
# "unable to receive a valid format from wlr_screencopy". The library
#  1. reports the shared-memory format of each screencopy frame as a DMA-BUF
#     format too; with no modifiers known, the portal then offers PipeWire
#     shared memory only, which is what the compositor supports;
#  2. turns copy_with_damage into copy and reports full damage, so every cast
#     gets its first frame at once and one per refresh even on a still screen.
write_shim() {
	local src=$DIR/lib/xdpw-shm-shim.c so=$DIR/lib/xdpw-shm-shim.so
	cat >"$src.new" <<-'EOF'
		#define _GNU_SOURCE
		#include <dlfcn.h>
		#include <stdarg.h>
		#include <stdint.h>
		#include <stddef.h>
		#include <string.h>

		/* From the stable libwayland-client ABI. */
		struct wl_object;
		struct wl_array;
		struct wl_proxy;
		struct wl_interface;
		struct wl_message {
			const char *name;
			const char *signature;
			const struct wl_interface **types;
		};
		struct wl_interface {
			const char *name;
			int version;
			int method_count;
			const struct wl_message *methods;
			int event_count;
			const struct wl_message *events;
		};
		union wl_argument {
			int32_t i; uint32_t u; int32_t f; const char *s;
			struct wl_object *o; uint32_t n; struct wl_array *a; int32_t h;
		};
		const char *wl_proxy_get_class(struct wl_proxy *proxy);
		struct wl_proxy *wl_proxy_marshal_array_flags(struct wl_proxy *proxy, uint32_t opcode,
			const struct wl_interface *interface, uint32_t version, uint32_t flags,
			union wl_argument *args);

		#define FRAME_IFACE "zwlr_screencopy_frame_v1"
		#define FRAME_REQ_COPY 0
		#define FRAME_REQ_COPY_WITH_DAMAGE 2

		/* zwlr_screencopy_frame_v1 events in protocol order (version 3). */
		struct frame_listener {
			void (*buffer)(void *, void *, uint32_t, uint32_t, uint32_t, uint32_t);
			void (*flags)(void *, void *, uint32_t);
			void (*ready)(void *, void *, uint32_t, uint32_t, uint32_t);
			void (*failed)(void *, void *);
			void (*damage)(void *, void *, uint32_t, uint32_t, uint32_t, uint32_t);
			void (*linux_dmabuf)(void *, void *, uint32_t, uint32_t, uint32_t);
			void (*buffer_done)(void *, void *);
		};

		static const struct frame_listener *orig;
		static struct frame_listener patched;

		/* Size of each frame in flight, for the full-frame damage. */
		#define MAX_FRAMES 16
		static struct { void *frame; uint32_t w, h; } sizes[MAX_FRAMES];

		static void on_buffer(void *data, void *frame, uint32_t fmt,
				uint32_t w, uint32_t h, uint32_t stride) {
			orig->buffer(data, frame, fmt, w, h, stride);
			/* wl_shm 0/1 are ARGB8888/XRGB8888, other codes are DRM fourccs;
			 * a real linux_dmabuf event, if one follows, overrides this. */
			uint32_t drm = fmt == 0 ? 0x34325241 : fmt == 1 ? 0x34325258 : fmt;
			orig->linux_dmabuf(data, frame, drm, w, h);
			int slot = MAX_FRAMES - 1;
			for (int i = 0; i < MAX_FRAMES; i++)
				if (sizes[i].frame == frame || sizes[i].frame == NULL) {
					slot = i;
					break;
				}
			sizes[slot].frame = frame;
			sizes[slot].w = w;
			sizes[slot].h = h;
		}

		static void on_ready(void *data, void *frame, uint32_t hi, uint32_t lo, uint32_t ns) {
			for (int i = 0; i < MAX_FRAMES; i++)
				if (sizes[i].frame == frame) {
					orig->damage(data, frame, 0, 0, sizes[i].w, sizes[i].h);
					sizes[i].frame = NULL;
					break;
				}
			orig->ready(data, frame, hi, lo, ns);
		}

		static void on_failed(void *data, void *frame) {
			for (int i = 0; i < MAX_FRAMES; i++)
				if (sizes[i].frame == frame)
					sizes[i].frame = NULL;
			orig->failed(data, frame);
		}

		int wl_proxy_add_listener(struct wl_proxy *proxy, void (**impl)(void), void *data) {
			static int (*next)(struct wl_proxy *, void (**)(void), void *);
			if (!next)
				next = (int (*)(struct wl_proxy *, void (**)(void), void *))
					dlsym(RTLD_NEXT, "wl_proxy_add_listener");
			if (strcmp(wl_proxy_get_class(proxy), FRAME_IFACE) == 0) {
				if (!orig) {
					orig = (const struct frame_listener *)impl;
					patched = *orig;
					patched.buffer = on_buffer;
					patched.ready = on_ready;
					patched.failed = on_failed;
				}
				if ((const void *)impl == (const void *)orig)
					impl = (void (**)(void))&patched;
			}
			return next(proxy, impl, data);
		}

		/* Every request goes through the array variant, as libwayland does
		 * itself, with the one request swapped. */
		struct wl_proxy *wl_proxy_marshal_flags(struct wl_proxy *proxy, uint32_t opcode,
				const struct wl_interface *interface, uint32_t version, uint32_t flags, ...) {
			/* A wl_proxy begins with its wl_object, which begins with the interface. */
			const struct wl_interface *iface = *(const struct wl_interface **)proxy;
			const char *sig = iface->methods[opcode].signature;
			union wl_argument args[20];
			int n = 0;
			va_list ap;
			va_start(ap, flags);
			for (; *sig && n < 20; sig++) {
				switch (*sig) {
				case 'i': case 'f': case 'h': args[n++].i = va_arg(ap, int32_t); break;
				case 'u': args[n++].u = va_arg(ap, uint32_t); break;
				case 's': args[n++].s = va_arg(ap, const char *); break;
				case 'o': case 'n': args[n++].o = va_arg(ap, struct wl_object *); break;
				case 'a': args[n++].a = va_arg(ap, struct wl_array *); break;
				default: break; /* '?' and since-version digits */
				}
			}
			va_end(ap);
			if (opcode == FRAME_REQ_COPY_WITH_DAMAGE && strcmp(iface->name, FRAME_IFACE) == 0)
				opcode = FRAME_REQ_COPY;
			return wl_proxy_marshal_array_flags(proxy, opcode, interface, version, flags, args);
		}
	EOF
	if [[ -f $so ]] && cmp -s "$src.new" "$src"; then
		rm -f "$src.new"
		return 0
	fi
	mv "$src.new" "$src"
	gcc -O2 -Wall -Werror -shared -fPIC -o "$so.tmp" "$src" >"$LOGS/gcc.log" 2>&1 || {
		log "could not build the workaround library; see $LOGS/gcc.log"
		return 1
	}
	mv "$so.tmp" "$so"
}

# ------------------------------------------------------------- start

DEADLINE=0
FAILED=

# wait_for DESCRIPTION COMMAND...: until COMMAND succeeds or start's time is up.
wait_for() {
	local what=$1
	shift
	until "$@" >/dev/null 2>&1; do
		if ((SECONDS >= DEADLINE)); then
			FAILED="timed out waiting for $what"
			return 1
		fi
		sleep 0.1
	done
}

# launch NAME COMMAND...: in a session of its own, with the token and a clean
# environment, output into log/NAME.log.
launch() {
	local name=$1
	shift
	setsid env -i "${DAEMON_ENV[@]}" "$TOKEN_VAR=$TOKEN" "$@" \
		>"$LOGS/$name.log" 2>&1 </dev/null &
	echo "$name $!" >>"$DIR/pids"
}

bus_call() { # bus_call DEST PATH METHOD ARGS...
	DBUS_SESSION_BUS_ADDRESS=$BUS gdbus call --session --timeout 3 \
		--dest "$1" --object-path "$2" --method "$3" "${@:4}"
}

has_name() {
	bus_call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "$1" |
		grep -q true
}

wayland_socket() {
	local s
	for s in "$SWAY_RUN"/wayland-[0-9]*; do
		[[ -S $s ]] && { echo "${s##*/}"; return 0; }
	done
	return 1
}

has_pipewire_client() {
	XDG_RUNTIME_DIR=$RUN pw-dump 2>/dev/null | grep -q "\"application.name\": \"$1\""
}

portal_ready() {
	bus_call org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
		org.freedesktop.DBus.Properties.Get org.freedesktop.portal.ScreenCast \
		AvailableSourceTypes | grep -q uint32
}

# Brings everything up; on failure sets FAILED and returns 1.
bring_up() {
	DEADLINE=$((SECONDS + START_LIMIT_S))
	DAEMON_ENV=(
		PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
		LANG=C.UTF-8
		HOME="$DIR/home"
		XDG_CONFIG_HOME="$DIR/config"
		XDG_DATA_HOME="$DIR/data"
		XDG_DATA_DIRS=/usr/local/share:/usr/share
		XDG_CONFIG_DIRS=/etc/xdg
		XDG_STATE_HOME="$DIR/state"
		XDG_CACHE_HOME="$DIR/cache"
		XDG_RUNTIME_DIR="$RUN"
		XDG_CURRENT_DESKTOP=sway
		XDG_SESSION_TYPE=wayland
		DBUS_SESSION_BUS_ADDRESS="$BUS"
	)

	launch dbus dbus-daemon --nofork --nopidfile --config-file="$DIR/bus.conf"
	wait_for "the session bus" has_name org.freedesktop.DBus || return 1

	if [[ ${RIG_MONITOR:-0} == 1 ]]; then
		# Same user as the bus, so BecomeMonitor is allowed (root or not).
		launch bus dbus-monitor --session
		wait_for "dbus-monitor" test -s "$LOGS/bus.log" || return 1
	fi

	# sway refuses to run as root; as root it runs as nobody in its own
	# runtime folder, and its sockets are linked into the client's.
	local -a sway_cmd=(sway -c "$SWAY/config")
	((EUID == 0)) && sway_cmd=(setpriv --reuid=nobody --regid=nogroup --clear-groups "${sway_cmd[@]}")
	local saved=("${DAEMON_ENV[@]}")
	DAEMON_ENV+=(XDG_RUNTIME_DIR="$SWAY_RUN" HOME="$SWAY" WLR_BACKENDS=headless
		WLR_HEADLESS_OUTPUTS=1 WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1)
	launch sway "${sway_cmd[@]}"
	DAEMON_ENV=("${saved[@]}")
	wait_for "the Wayland socket of sway" wayland_socket || return 1
	DISPLAY_NAME=$(wayland_socket)
	wait_for "the IPC socket of sway" compgen -G "$SWAY_RUN/sway-ipc.*.sock" || return 1
	SWAYSOCK_PATH=$(compgen -G "$SWAY_RUN/sway-ipc.*.sock" | head -n1)
	if [[ $SWAY_RUN != "$RUN" ]]; then
		ln -sfn "$SWAY_RUN/$DISPLAY_NAME" "$RUN/$DISPLAY_NAME"
		ln -sfn "$SWAYSOCK_PATH" "$RUN/sway-ipc.sock"
		SWAYSOCK_PATH=$RUN/sway-ipc.sock
	fi
	DAEMON_ENV+=(WAYLAND_DISPLAY="$DISPLAY_NAME")

	launch pipewire pipewire
	wait_for "the PipeWire socket" test -S "$RUN/pipewire-0" || return 1
	launch wireplumber wireplumber
	wait_for "WirePlumber" has_pipewire_client WirePlumber || return 1

	# Restore tokens of the ScreenCast portal live in the permission store;
	# activating it here shows that the bus finds it.
	bus_call org.freedesktop.impl.portal.PermissionStore /org/freedesktop/impl/portal/PermissionStore \
		org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 || true
	wait_for "the permission store (activation)" has_name org.freedesktop.impl.portal.PermissionStore ||
		return 1

	local -a xdpw=(/usr/libexec/xdg-desktop-portal-wlr -l INFO -c "$DIR/config/xdg-desktop-portal-wlr/config")
	xdpw_needs_shim && xdpw=(env "LD_PRELOAD=$DIR/lib/xdpw-shm-shim.so" "${xdpw[@]}")
	launch xdg-desktop-portal-wlr "${xdpw[@]}"
	wait_for "xdg-desktop-portal-wlr" has_name org.freedesktop.impl.portal.desktop.wlr || return 1

	launch xdg-desktop-portal /usr/libexec/xdg-desktop-portal
	wait_for "xdg-desktop-portal" has_name org.freedesktop.portal.Desktop || return 1
	wait_for "the ScreenCast portal" portal_ready || return 1

	local v
	{
		for v in "XDG_RUNTIME_DIR=$RUN" "WAYLAND_DISPLAY=$DISPLAY_NAME" \
			"DBUS_SESSION_BUS_ADDRESS=$BUS" "SWAYSOCK=$SWAYSOCK_PATH" \
			XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway; do
			printf 'export %s=%q\n' "${v%%=*}" "${v#*=}"
		done
	} >"$DIR/env.new"
	mv "$DIR/env.new" "$DIR/env"
}

cmd_start() { # cmd_start [quiet]: quiet leaves the export lines out
	check_packages
	local token
	if token=$(cat "$DIR/token" 2>/dev/null) && [[ -f $DIR/env ]] && [[ -n $(rig_pids "$token") ]]; then
		[[ -n ${1:-} ]] || cat "$DIR/env"
		return 0
	fi
	stop_rig quiet || return 1 # leftovers of an unclean end
	TOKEN=$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')
	echo "$TOKEN" >"$DIR/token"
	echo "$TOKEN" >"$DIR/last-token" # kept after stop, for checks that nothing is left
	: >"$DIR/pids"
	rm -f "$LOGS"/*.log
	if ! write_files || { xdpw_needs_shim && ! write_shim; }; then
		stop_rig quiet
		return 1
	fi
	if ! bring_up; then
		log "start failed: ${FAILED:-see the logs}; logs in $LOGS"
		stop_rig quiet
		return 1
	fi
	[[ -n ${1:-} ]] || cat "$DIR/env"
}

# Ends the rig if the run process that owns it disappears without its traps
# (SIGKILL); stop itself runs without the token, so it is not its own target.
launch_watchdog() {
	local owner=$1
	setsid env "$TOKEN_VAR=$TOKEN" bash -c '
		while st=$(cat /proc/$1/stat 2>/dev/null) && [[ ${st##*) } != Z* ]]; do sleep 1; done
		exec env -u '"$TOKEN_VAR"' RIG_STOP_TOKEN="$4" "$2" stop "$3"' watchdog "$owner" "$SELF" "$DIR" "$TOKEN" \
		>>"$LOGS/watchdog.log" 2>&1 </dev/null &
}

cmd_run() {
	[[ ${1:-} == -- ]] && shift
	(($#)) || usage
	local child='' status=0
	on_signal() {
		trap - INT TERM HUP
		if [[ -n $child ]]; then
			kill -"$1" "$child" 2>/dev/null || true
			wait "$child" 2>/dev/null || true
		fi
		stop_rig quiet || true
		exit $((128 + $2))
	}
	trap 'on_signal INT 2' INT
	trap 'on_signal TERM 15' TERM
	trap 'on_signal HUP 1' HUP
	trap 'stop_rig quiet || true' EXIT
	cmd_start quiet || exit 1
	launch_watchdog $$
	# In the background with the caller's stdin, so signals are handled now.
	(
		# shellcheck disable=SC1091
		source "$DIR/env"
		exec "$@"
	) <&0 &
	child=$!
	wait "$child" || status=$?
	child=
	trap - INT TERM HUP
	exit "$status"
}

case ${1:-} in
start) set_dir "${2:-}" create; cmd_start ;;
stop) set_dir "${2:-}"; stop_rig ;;
run) set_dir "${2:-}" create; shift 2; cmd_run "$@" ;;
*) usage ;;
esac
