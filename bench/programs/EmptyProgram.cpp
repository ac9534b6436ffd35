// A program that does nothing, linked statically: what starting a program
// and reaping it costs at the least, the floor under the native host's
// added time in bench/native-host-list.sh.
int main() {
    return 0;
}
