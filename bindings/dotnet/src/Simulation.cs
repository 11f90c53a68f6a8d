// The simulated platform beside the loaded library (QelMtpSim.h), so that a host's own tests run
// without a phone. Every call throws QelMtpException when there is no simulated platform.
using System;
using System.IO;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;

namespace QelMtp
{
    public static class Simulation
    {
        static readonly object Gate = new object();
        static bool ready;

        static byte[] Utf8(string text) { return Encoding.UTF8.GetBytes((text ?? "") + "\0"); }

        static void Ready()
        {
            lock (Gate)
            {
                if (ready) return;
                NativeLoader.LoadSim();
                try
                {
                    // Windows: the service's classes for this process only, never in the registry.
                    if (NativeLoader.Windows) RegisterForThisProcess(); else Probe();
                }
                catch (DllNotFoundException) { throw new QelMtpException("no simulated platform beside the library", 0, null); }
                catch (EntryPointNotFoundException) { throw new QelMtpException("no simulated platform beside the library", 0, null); }
                ready = true;
            }
        }

        // Apart from Ready: a runtime may bind a method's P/Invoke targets when it compiles it.
        [MethodImpl(MethodImplOptions.NoInlining)]
        static void RegisterForThisProcess() { Check("RegisterClassObjects", NativeSim.QelMtpSim_RegisterClassObjects()); }
        [MethodImpl(MethodImplOptions.NoInlining)]
        static void Probe() { NativeSim.QelMtpSim_LastError(); }

        static void Check(string what, int result)
        {
            if (result == 0) return;
            IntPtr reason = NativeSim.QelMtpSim_LastError();
            byte[] bytes = new byte[0];
            if (reason != IntPtr.Zero)
            {
                int n = 0;
                while (Marshal.ReadByte(reason, n) != 0) ++n;
                bytes = new byte[n];
                Marshal.Copy(reason, bytes, 0, n);
            }
            throw new QelMtpException(what + ": " + Encoding.UTF8.GetString(bytes), 0, null);
        }

        /// <summary>No device, no fault, no delay.</summary>
        public static void Reset() { Ready(); Check("Reset", NativeSim.QelMtpSim_Reset()); }
        /// <summary>The built-in demo device replaces the devices.</summary>
        public static void LoadDemo() { Ready(); Check("LoadDemo", NativeSim.QelMtpSim_LoadDemo()); }
        /// <summary>Devices and faults from scenario JSON text, or from a scenario file.</summary>
        public static void LoadScenario(string textOrPath)
        {
            Ready();
            if (textOrPath != null && textOrPath.TrimStart().StartsWith("{", StringComparison.Ordinal))
                Check("LoadScenario", NativeSim.QelMtpSim_LoadScenario(Utf8(textOrPath)));
            else
                Check("LoadScenarioFile " + textOrPath, NativeSim.QelMtpSim_LoadScenarioFile(Utf8(textOrPath)));
        }
        /// <summary>Adds a device that shows a local directory as one storage.</summary>
        public static void AttachFolder(string pnpId, string name, string directory)
        {
            Ready();
            Check("AttachFolder", NativeSim.QelMtpSim_AttachFolder(Utf8(pnpId), Utf8(name), Utf8(Path.GetFullPath(directory))));
        }
        public static void AddFault(string call, uint occurrence, string result)
        {
            Ready();
            Check("AddFault", NativeSim.QelMtpSim_AddFault(Utf8(call), occurrence, Utf8(result)));
        }
        public static void ClearFaults() { Ready(); Check("ClearFaults", NativeSim.QelMtpSim_ClearFaults()); }
        public static void Unplug(string pnpId, uint afterCalls = 0) { Ready(); Check("Unplug", NativeSim.QelMtpSim_Unplug(Utf8(pnpId), afterCalls)); }
        public static void Replug(string pnpId) { Ready(); Check("Replug", NativeSim.QelMtpSim_Replug(Utf8(pnpId))); }
        /// <summary>A pause in every device-stream read and write.</summary>
        public static void SetStreamDelay(uint microseconds) { Ready(); Check("SetStreamDelay", NativeSim.QelMtpSim_SetStreamDelay(microseconds)); }
        /// <summary>A pause in every call of the device's interfaces.</summary>
        public static void SetCallDelay(uint microseconds) { Ready(); Check("SetCallDelay", NativeSim.QelMtpSim_SetCallDelay(microseconds)); }
        /// <summary>A resource counter: "objects", "taskmem", "streams", "files", "allocations", ...</summary>
        public static long GetCounter(string name)
        {
            Ready();
            long value = NativeSim.QelMtpSim_GetCounter(Utf8(name));
            if (value < 0) throw new QelMtpException("GetCounter: unknown counter " + name, 0, null);
            return value;
        }
    }
}
