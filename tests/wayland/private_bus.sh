# Sourced: start_private_bus DIR starts a session bus of its own in DIR with
# no service activation (nothing real is ever started in a name's place),
# exports its address and sets BUS_PID.
start_private_bus() {
	local dir=$1
	cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
	dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile >/dev/null 2>"$dir/bus.log" &
	BUS_PID=$!
	local _
	for _ in $(seq 50); do [[ -S $dir/bus ]] && break; sleep 0.1; done
	export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus
}
