#include <iostream>

int main()
{
    std::cerr << "Aufruf: veltrane-gateway <Befehl>\n";
    return 2;
}
