// Ends at once with status 70, reading no arguments and starting nothing.
int main() {
    return 70;
}
