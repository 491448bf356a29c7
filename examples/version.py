"""Print the SDK version and whether the SDK starts."""
import PyTavix as tx

print("SDK version:", tx.GetVersion())
print("SystemInit:", tx.SystemInit(), "| SystemIsInited:", tx.SystemIsInited())
tx.SystemShutdown()
