// The host the kill loop kills: one slow download of a 1 MiB object from a simulated device.
//   mono KillHost.exe LIBRARY-FOLDER TARGET STREAM-DELAY-US overwrite|new
using System;
using QelMtp;

static class KillHost
{
    static int Main(string[] args)
    {
        using (var lib = new Library(args[0]))
        {
            Simulation.LoadScenario(@"{""devices"": [{""pnpId"": ""kill"", ""transferSize"": 65536, ""objects"": [
              {""id"": ""s"", ""parent"": ""DEVICE"", ""kind"": ""storage"", ""name"": ""S""},
              {""id"": ""big"", ""parent"": ""s"", ""originalFileName"": ""big.bin"", ""data"": {""pattern"": 1048576}}]}]}");
            Simulation.SetStreamDelay(uint.Parse(args[2]));
            using (Device device = lib.Open("kill"))
                device.Download("big", args[1], overwrite: args[3] == "overwrite");
        }
        return 0;
    }
}
